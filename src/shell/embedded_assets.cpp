#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace belvarin::assets {

const EmbeddedAsset* find_asset(std::string_view path) {
  const auto table = embeddedAssets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it == table.end() || std::string_view(it->path) != path || it->data == nullptr) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.rawSize, '\0');
  size_t outSize = out.size();
  if (asset.rawSize == 0) return out;
  const auto rc = BrotliDecoderDecompress(asset.size, asset.data, &outSize, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || outSize != asset.rawSize) return std::nullopt;
  return out;
}

}  // namespace belvarin::assets
