#pragma once
// The firmware package reader: bare images, the older single-image package
// (an LZMA-alone or XZ stream holding a marker sentence, an AES-128 key and
// the enciphered image) and the two-image ".otapack" ZIP with its manifest.
// Everything here is a pure function of the bytes it is handed.
//
// Packages arrive from e-mail and download folders, so every reader is
// bounded: the input size, the decoder's memory, each payload's decompressed
// size, the number of ZIP entries and the manifest's size all have caps, and
// nothing is ever written to disk (entry names are only keys).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "firmware/ota_types.h"

namespace belvarin::firmware {

using ByteView = std::span<const std::uint8_t>;

// Bounds of the reader. No valid transfer image exceeds 122,880 bytes; the
// caps leave room for data behind it and for generous compression settings.
inline constexpr std::uint64_t kMaxPackageFileSize = 4u * 1024 * 1024;
inline constexpr std::uint64_t kMaxDecodedPayload = 1024 * 1024;
// The fuzz build lowers the decoder's limit: under the address sanitizer every
// large dictionary costs a slow allocation, and the bound's logic is the same.
#ifndef BELVARIN_OTA_DECODER_MEMLIMIT
#define BELVARIN_OTA_DECODER_MEMLIMIT (80u * 1024 * 1024)
#endif
inline constexpr std::uint64_t kDecoderMemoryLimit = BELVARIN_OTA_DECODER_MEMLIMIT;
inline constexpr std::size_t kMaxZipEntries = 64;
inline constexpr std::size_t kMaxManifestSize = 64 * 1024;

inline constexpr std::uint64_t kSizeFieldOffset = 8192;
inline constexpr std::uint64_t kMaxAppImage = 122876;
inline constexpr std::uint64_t kMaxBootloaderImage = 4096;

enum class LegacyForm { LzmaAlone, Xz };

// What decoding a legacy package gave: the deciphered image, "not a legacy
// package", or a stream that would expand past the payload cap. For "not a
// package", `failed` says how far the stream got: a stream that opened and
// then broke, or one that decompressed whole without the marker sentence, is
// a damaged package rather than an image, and the reader must say so.
struct LegacyDecode {
  enum class Outcome { Image, NotPackage, TooLarge } outcome = Outcome::NotPackage;
  enum class Failure { None, Header, Stream, Marker } failed = Failure::None;
  Bytes image;
};

LegacyDecode decode_legacy_package(ByteView data, LegacyForm form);

// The inspection record of one image (declared with the module's other records).
using Inspection = OtaV1PackageParseResult;

Inspection inspect_ota_image(std::string input_kind, std::uint64_t raw_file_size, const std::string& target,
                             Bytes data);

// Entry name to bytes, read from the local file headers only.
Expected<std::map<std::string, Bytes>> read_stored_zip_entries(ByteView data);

struct OtaPackImage {
  std::string target;
  std::string file;
  std::string version;
  Inspection inspection;
};

struct OtaPack {
  std::string format;
  std::uint32_t format_version = 0;
  std::string device;
  std::string region;
  std::vector<OtaPackImage> images;  // in the manifest's order
};

Expected<OtaPack> read_otapack_package(ByteView data);

// Reads a hexadecimal check value as the manifest writes it ("0xABC",
// "abc", "+ABC"); none when unreadable.
std::optional<std::uint32_t> read_manifest_crc(std::string text);

std::uint32_t crc32_of(ByteView data);

// The JSON answer of the parse commands (members in their fixed order).
Json inspection_json(const Inspection& inspection);
Expected<Json> parse_ota_package(ByteView bytes, const std::string& name, std::optional<std::uint32_t> versionHint);

// Reads a whole file within the size cap; the error is the text after
// "Failed to read OTA file: ".
Expected<Bytes> read_package_file(const std::string& path);

}  // namespace belvarin::firmware
