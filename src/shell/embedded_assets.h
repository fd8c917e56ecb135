#pragma once
// The front-end build, compiled into the executable: every file brotli-
// compressed and keyed by its "/path". Nothing is read from disk at run time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace belvarin::assets {

struct EmbeddedAsset {
  const char* path;
  const unsigned char* data;  // brotli
  std::size_t size;
  std::size_t rawSize;
};

// Sorted by path. Generated at build time.
std::span<const EmbeddedAsset> embeddedAssets();

// Exact look-up of a "/path".
const EmbeddedAsset* find_asset(std::string_view path);

// The file's bytes; nullopt when the stored data is corrupt.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace belvarin::assets
