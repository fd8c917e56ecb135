// libFuzzer target: the firmware package reader never throws, crashes or
// grows past its caps, whatever the bytes. The first input byte picks the
// name (a ".otapack" package or a single file) and the version hint, so both
// the ZIP walk with its manifest and the LZMA-alone and XZ decoders are fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/ota_package.h"

using namespace belvarin;
using namespace belvarin::firmware;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const ByteView bytes(data + 1, size - 1);
  static const char* names[] = {"fw.otapack", "fw.ota", "node.bl.ota", "image.bin"};
  const std::string name = names[mode & 3];
  const std::optional<std::uint32_t> hint = (mode & 4) ? std::optional<std::uint32_t>(5) : std::nullopt;

  const auto out = parse_ota_package(bytes, name, hint);
  if (!out.ok()) {
    // A refusal always says something, and a single file's refusal (a damaged
    // package) names the file.
    if (out.error().empty()) std::abort();
    if (name != "fw.otapack" && out.error().find(name) == std::string::npos) std::abort();
    return 0;
  }
  const Json& info = out.value();
  const auto& images = info["images"];
  if (name == "fw.otapack") {
    if (images.size() != 2 || info["format_version"] != 1) std::abort();
    for (const auto& image : images) {
      const auto& ins = image["inspection"];
      if (ins["valid"] != true || ins["decoded_bytes"].size() != ins["transfer_size"].get<std::uint64_t>()) std::abort();
      if (ins["decoded_bytes"].size() > kMaxAppImage + 4) std::abort();
    }
  } else {
    if (images.size() != 1 || info["package_kind"] != "single") std::abort();
    const auto& ins = images[0]["inspection"];
    if (ins["decoded_bytes"].size() > kMaxDecodedPayload + 16 && ins["input_kind"] != "raw_image") std::abort();
  }
  // The decoders on their own, both forms, whatever the name.
  for (const auto form : {LegacyForm::LzmaAlone, LegacyForm::Xz}) {
    const LegacyDecode d = decode_legacy_package(bytes, form);
    if (d.image.size() > kMaxDecodedPayload || d.image.size() % 16 != 0) std::abort();
  }
  return 0;
}
