/*
 * Turns the bytes of a firmware file into a JSON report, or into an error text that names what is
 * broken. The file name picks the route: an .otapack goes through a ZIP walk and a strict
 * manifest, while other names are tried as a compressed package in two container forms and then as
 * a bare image. Both routes share one decoder (decompress, check the marker, decrypt) and one
 * inspection, which finds the image's length, checks its CRC and cuts what lies behind it. Loading
 * from disk is a separate step that comes first. No mutable state is kept between calls.
 */
#include "firmware/ota_package.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "core/file_access.h"

namespace belvarin::firmware {

namespace {

// A decompressed package starts with this text at bytes 0 to 41, then the 16-byte AES key at 42 to
// 57, then the encrypted image from 58 on.
constexpr char kMarker[] = "This is an upgrade package by brenmoltavic";
constexpr std::size_t kMarkerSize = sizeof(kMarker) - 1;  // 42
constexpr std::size_t kKeyEnd = kMarkerSize + 16;         // 58
const std::string kPayloadTooLarge = "固件载荷解压后超过 " + std::to_string(kMaxDecodedPayload) + " 字节的上限";
constexpr char kDamagedHeader[] = "固件包已损坏，压缩头无效: {}";
constexpr char kDamagedStream[] = "固件包已损坏，压缩数据损坏或不完整: {}";
constexpr char kDamagedMarker[] = "固件包已损坏，解压后的升级包标记不符: {}";
constexpr char kArchiveNotImage[] = "不是固件镜像而是 ZIP 压缩包，双镜像升级包须保留 .otapack 扩展名: {}";
constexpr char kAppCrcMismatch[] = "固件镜像 CRC 校验失败：尾部记录 {}，按内容计算为 {}";

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

std::string hex32(std::uint32_t v) {
  char buf[11];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Replaces the first "{}" and no other, so a template with two is filled by nesting calls, the
// inner one supplying the left value. Text without a placeholder comes back unchanged.
std::string fill(std::string text, const std::string& value) {
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Decompresses the whole input, stopping as soon as the output passes the cap.
// A failure inside the container's header is told from one further on.
LegacyDecode::Outcome decompress(ByteView data, LegacyForm form, Bytes& out, LegacyDecode::Failure& failed) {
  // An LZMA-alone header is one properties byte, a 4-byte dictionary size and an 8-byte output
  // size; an xz stream header takes 12 bytes. The value is used below to tell a bad header from
  // bad data.
  const std::uint64_t headerSize = form == LegacyForm::LzmaAlone ? 13 : 12;
  lzma_stream strm = LZMA_STREAM_INIT;
  const lzma_ret init = form == LegacyForm::LzmaAlone ? lzma_alone_decoder(&strm, kDecoderMemoryLimit)
                                                      : lzma_stream_decoder(&strm, kDecoderMemoryLimit, 0);
  if (init != LZMA_OK) return LegacyDecode::Outcome::NotPackage;
  // Frees the decoder's memory on each return from here on.
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&strm, lzma_end);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    strm.next_out = chunk;
    strm.avail_out = sizeof chunk;
    // LZMA_FINISH says that no more input will follow. A truncated file then makes no progress and
    // ends in LZMA_BUF_ERROR, so the loop cannot spin on it.
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    const std::size_t produced = sizeof chunk - strm.avail_out;
    // Tested before the insert, so `out` never grows past the cap; the chunk that would cross it
    // is dropped.
    if (out.size() + produced > kMaxDecodedPayload) return LegacyDecode::Outcome::TooLarge;
    out.insert(out.end(), chunk, chunk + produced);
    if (ret == LZMA_STREAM_END) {
      // Bytes behind the end mean the header promised less than the file holds.
      if (strm.avail_in != 0) {
        failed = LegacyDecode::Failure::Header;
        return LegacyDecode::Outcome::NotPackage;
      }
      return LegacyDecode::Outcome::Image;
    }
    if (ret != LZMA_OK) {
      // A header asking for a dictionary past the limit is refused like any other
      // broken header; so is one whose stored size ends the output while data follows.
      const std::uint64_t declared = form == LegacyForm::LzmaAlone && data.size() >= 13 ? le64(data.data() + 5) : UINT64_MAX;
      // Besides the explicit header errors, two cases count as a header fault: an error before the
      // decoder got past the header, and an error right after the promised size was produced. With
      // a stored size of 1000 and an error once `out` holds 1000 bytes, the size is blamed. For xz
      // `declared` is UINT64_MAX, which no output reaches.
      const bool inHeader = ret == LZMA_MEMLIMIT_ERROR || ret == LZMA_FORMAT_ERROR || ret == LZMA_OPTIONS_ERROR ||
                            strm.total_in <= headerSize || declared == out.size();
      failed = inHeader ? LegacyDecode::Failure::Header : LegacyDecode::Failure::Stream;
      return LegacyDecode::Outcome::NotPackage;
    }
  }
}

// Replaces `data` with its plain text and keeps its length. On a cipher error `data` is left as it
// was. The length must be a multiple of 16, or the final step fails.
bool aes128_ecb_decrypt(const std::uint8_t* key, Bytes& data) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1) return false;
  // With padding on, OpenSSL would read the last block as PKCS#7 padding and strip or refuse it,
  // but the image carries none.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (data.empty()) return true;
  // Leaves one spare block, the room OpenSSL may need beyond the input length.
  Bytes out(data.size() + 16);
  int written = 0;
  int tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, data.data(), int(data.size())) != 1) return false;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return false;
  out.resize(std::size_t(written + tail));
  data = std::move(out);
  return data.size() % 16 == 0;
}

// A strict check: it refuses stray and missing continuation bytes, overlong forms, surrogates and
// code points above 0x10FFFF. C3 A9 passes as 0xE9.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
    // string is refused before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    // Each length has a lowest code point of its own. C0 AF decodes to 0x2F, which fits in one
    // byte, so the two-byte spelling is refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += n + 1;
  }
  return true;
}

// ---- the manifest --------------------------------------------------------------

struct ManifestImage {
  std::string target, file, version, crc32;
  // The length of the decrypted image without its 4-byte CRC footer, not the size of the stored
  // payload: it is compared with Inspection::image_size.
  std::uint64_t size = 0;
};
struct Manifest {
  // `device` and `region` are optional in the manifest and stay empty when it leaves them out.
  std::string format, device, region;
  std::uint32_t format_version = 0;
  std::vector<std::string> upgrade_order;
  std::vector<ManifestImage> images;
};

const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_integer: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

std::string wrong_type(const Json& v, const char* expected) {
  return std::string("invalid type: ") + type_name(v) + ", expected " + expected;
}

// A strict reading: a named member given twice is an error (the generic JSON
// reader would keep the last), and integers are told from fractions and ranges.
Expected<Manifest> read_manifest(const Bytes& bytes) {
  // These sets decide which keys may not repeat. A field added to the manifest needs its name here
  // too, or a second copy of it would silently win.
  static const std::set<std::string> rootNames = {"format", "format_version", "device", "region", "upgrade_order",
                                                  "images"};
  static const std::set<std::string> imageNames = {"target", "file", "version", "size", "crc32"};
  // Only the named members of the manifest and of its images count when
  // repeated; any other key keeps its last value, as the generic reader would.
  auto read = read_outside_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                [](const JsonPath& object, const std::string& key) {
                                  // An image object is reached by the key "images" followed by an
                                  // array index. So "size" may not repeat inside images[0], while
                                  // at the root, where it is no named field, it may.
                                  const bool image = object.size() == 2 && object[0] == JsonStep(std::string("images")) &&
                                                     std::holds_alternative<std::size_t>(object[1]);
                                  return !((object.empty() && rootNames.count(key)) || (image && imageNames.count(key)));
                                });
  if (!read) return Error{read.error()};
  const Json doc = std::move(read).value();
  if (!doc.is_object()) return Error{wrong_type(doc, "struct OtaPackManifest")};

  // Answers an error text, or nothing on success. A missing optional field leaves `out` untouched,
  // but one that is present as null is still a wrong type.
  auto text = [](const Json& obj, const char* key, bool required, std::string& out) -> std::optional<std::string> {
    const auto it = obj.find(key);
    if (it == obj.end()) {
      if (required) return std::string("missing field `") + key + "`";
      return std::nullopt;
    }
    if (!it->is_string()) return wrong_type(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
  };
  auto unsigned_int = [](const Json& obj, const char* key, std::uint64_t max, std::uint64_t& out,
                         const char* expected) -> std::optional<std::string> {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::string("missing field `") + key + "`";
    // This test must come first, because the JSON library counts unsigned values as integers too.
    // What reaches the next test is therefore negative, and a value such as 1.0 falls through to
    // the type error. The maximum keeps a format_version of 4294967296 from becoming 0 in the
    // caller's cast.
    if (it->is_number_unsigned()) {
      out = it->get<std::uint64_t>();
      if (out > max) return "invalid value: integer `" + std::to_string(out) + "`, expected " + expected;
      return std::nullopt;
    }
    if (it->is_number_integer()) {
      return "invalid value: integer `" + std::to_string(it->get<std::int64_t>()) + "`, expected " + expected;
    }
    return wrong_type(*it, expected);
  };

  Manifest m;
  // The fields are read in a fixed order and the first fault is returned, so with several faults
  // this order decides which message appears.
  if (auto e = text(doc, "format", true, m.format)) return Error{*e};
  std::uint64_t version = 0;
  if (auto e = unsigned_int(doc, "format_version", 0xFFFFFFFFu, version, "u32")) return Error{*e};
  m.format_version = std::uint32_t(version);
  if (auto e = text(doc, "device", false, m.device)) return Error{*e};
  if (auto e = text(doc, "region", false, m.region)) return Error{*e};
  const auto order = doc.find("upgrade_order");
  if (order == doc.end()) return Error{"missing field `upgrade_order`"};
  if (!order->is_array()) return Error{wrong_type(*order, "a sequence")};
  for (const auto& item : *order) {
    if (!item.is_string()) return Error{wrong_type(item, "a string")};
    m.upgrade_order.push_back(item.get<std::string>());
  }
  const auto images = doc.find("images");
  if (images == doc.end()) return Error{"missing field `images`"};
  if (!images->is_array()) return Error{wrong_type(*images, "a sequence")};
  for (const auto& item : *images) {
    if (!item.is_object()) return Error{wrong_type(item, "struct OtaPackManifestImage")};
    ManifestImage image;
    if (auto e = text(item, "target", true, image.target)) return Error{*e};
    if (auto e = text(item, "file", true, image.file)) return Error{*e};
    if (auto e = text(item, "version", true, image.version)) return Error{*e};
    if (auto e = unsigned_int(item, "size", UINT64_MAX, image.size, "u64")) return Error{*e};
    if (auto e = text(item, "crc32", true, image.crc32)) return Error{*e};
    m.images.push_back(std::move(image));
  }
  return m;
}

}  // namespace

// zlib takes the length as a uInt, so longer data is fed in steps of at most 1 GiB with the
// running value carried over. Empty data gives 0.
std::uint32_t crc32_of(ByteView data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = std::min<std::size_t>(data.size() - done, 1u << 30);
    crc = crc32(crc, data.data() + done, uInt(n));
    done += n;
  }
  return std::uint32_t(crc);
}

LegacyDecode decode_legacy_package(ByteView data, LegacyForm form) {
  LegacyDecode result;
  Bytes out;
  result.outcome = decompress(data, form, out, result.failed);
  if (result.outcome != LegacyDecode::Outcome::Image) return result;
  // The length test guards both the comparison and the copies below. Exactly 58 bytes pass and
  // give an empty image, which the inspection then reports as an empty file.
  if (out.size() < kKeyEnd || std::memcmp(out.data(), kMarker, kMarkerSize) != 0) {
    result.outcome = LegacyDecode::Outcome::NotPackage;
    result.failed = LegacyDecode::Failure::Marker;
    return result;
  }
  std::uint8_t key[16];
  std::memcpy(key, out.data() + kMarkerSize, 16);
  Bytes image(out.begin() + kKeyEnd, out.end());
  // The cipher takes whole blocks, so a partial last one is filled with zeros: 33 bytes become 48.
  if (image.size() % 16 != 0) image.resize((image.size() / 16 + 1) * 16, 0);
  if (!aes128_ecb_decrypt(key, image)) {
    result.outcome = LegacyDecode::Outcome::NotPackage;
    return result;
  }
  result.image = std::move(image);
  return result;
}

// Takes the image by value and hands it on in `decoded_bytes`, for a refused image as well, so the
// caller can still report on it. A bootloader's length is searched for; an app's is read from the
// field at kSizeFieldOffset. In both, the CRC of the first L bytes must equal the little-endian
// value stored right behind them.
Inspection inspect_ota_image(std::string input_kind, std::uint64_t raw_file_size, const std::string& target,
                             Bytes data) {
  Inspection r;
  r.input_kind = std::move(input_kind);
  r.size_field_offset = kSizeFieldOffset;
  r.raw_file_size = raw_file_size;
  const bool bootloader = target == "bootloader";
  r.max_file_size = bootloader ? kMaxBootloaderImage : kMaxAppImage;
  const std::size_t n = data.size();
  if (n > kSizeFieldOffset + 3) r.size_field_bytes.assign(data.begin() + kSizeFieldOffset, data.begin() + kSizeFieldOffset + 4);
  r.decoded_file_size = n;
  // Runs once the CRC has matched, and the sole place that sets `valid`. Both callers have made
  // sure that L + 4 bytes exist, so the resize can only shrink: L = 1000 in 1008 bytes keeps 1004
  // and drops the last 4.
  auto cut = [&](std::uint32_t L, std::uint32_t crc) {
    r.image_size = L;
    r.transfer_size = std::uint64_t(L) + 4;
    r.image_crc = crc;
    data.resize(std::size_t(L) + 4);
    r.decoded_file_size = data.size();
    r.valid = true;
  };
  if (n == 0) {
    r.error_message = "固件文件为空";
  } else if (bootloader) {
    // No length field is used for a bootloader, and whole cipher blocks can leave up to 15 bytes
    // behind the footer, so each possible end is tried from the longest down. With 1008 bytes, i =
    // 8 tests L = 996 against the CRC at 996 to 999. The bound n >= 5 + i keeps L at 1 or more.
    for (std::size_t i = 0; i <= 15 && n >= 5 + i; ++i) {
      const std::size_t L = n - 4 - i;
      // Goes on instead of stopping, since a larger i may bring L within the limit.
      if (L > kMaxBootloaderImage) continue;
      const std::uint32_t stored = le32(data.data() + L);
      if (crc32_of(ByteView(data.data(), L)) == stored) {
        cut(std::uint32_t(L), stored);
        break;
      }
    }
    if (!r.valid) r.error_message = "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息";
  } else if (n < kSizeFieldOffset + 4) {
    r.error_message = "固件镜像缺少 OTA 1.0 长度字段";
  } else {
    const std::uint32_t L = le32(data.data() + kSizeFieldOffset);
    // Set before the checks, so a refused image still reports the length it declares.
    r.image_size = L;
    // The image must at least contain its own length field.
    if (L < kSizeFieldOffset + 4) {
      r.error_message = "固件镜像长度字段无效";
    } else if (L > kMaxAppImage) {
      r.error_message = fill("镜像声明长度超过 1.0 协议支持上限 ({} 字节)", std::to_string(kMaxAppImage));
    } else {
      r.transfer_size = std::uint64_t(L) + 4;
      // The sum is made in size_t, and L has already been capped, so a large declared length
      // cannot wrap round and pass.
      if (n < std::size_t(L) + 4) {
        r.error_message = "固件镜像缺少尾部 CRC 信息";
      } else if (const std::uint32_t stored = le32(data.data() + L); crc32_of(ByteView(data.data(), L)) != stored) {
        // The footer is what the device will be told to expect: an image whose
        // bytes no longer give it is damaged, and the device must never get it.
        r.image_crc = std::nullopt;
        // The inner call fills in the stored CRC and the outer one the computed CRC, in the order
        // the template names them.
        r.error_message = fill(fill(kAppCrcMismatch, hex32(stored)), hex32(crc32_of(ByteView(data.data(), L))));
      } else {
        cut(L, stored);
      }
    }
  }
  r.decoded_bytes = std::move(data);
  return r;
}

// Walks the local file headers from the first byte and never consults the central directory. The
// walk ends at the first four bytes that are not a local header signature, so data that is no ZIP
// at all gives an empty map, not an error. `at` never passes `size`, which keeps the subtraction
// from wrapping.
Expected<std::map<std::string, Bytes>> read_stored_zip_entries(ByteView data) {
  std::map<std::string, Bytes> entries;
  std::size_t at = 0;
  const std::size_t size = data.size();
  while (size - at >= 4 && le32(data.data() + at) == 0x04034B50u) {
    if (size - at < 30) return Error{"otapack ZIP 本地文件头不完整"};
    if (entries.size() >= kMaxZipEntries) {
      return Error{"otapack ZIP 条目过多，超过 " + std::to_string(kMaxZipEntries) + " 个的上限"};
    }
    const std::uint8_t* h = data.data() + at;
    // With this flag the real sizes follow the data instead of standing in the header, and the
    // walk could not find the next entry.
    if (le16(h + 6) & 0x0008) return Error{"otapack 不支持带数据描述符的 ZIP 条目"};
    if (le16(h + 8) != 0) return Error{"otapack 内部条目必须使用 ZIP_STORED"};
    const std::uint64_t compressed = le32(h + 18);
    const std::uint64_t nameLength = le16(h + 26);
    const std::uint64_t extraLength = le16(h + 28);
    // Summed in 64 bits, so 32-bit sizes cannot wrap it. A 200-byte manifest.json at offset 0
    // without extra data ends at 30 + 13 + 200 = 243. The test below must precede any use of the
    // name or body.
    const std::uint64_t end = std::uint64_t(at) + 30 + nameLength + extraLength + compressed;
    if (end > size) return Error{"otapack ZIP 条目内容不完整"};
    std::string name(reinterpret_cast<const char*>(h + 30), std::size_t(nameLength));
    if (!valid_utf8(name)) return Error{"otapack ZIP 文件名不是 UTF-8"};
    const std::uint8_t* body = h + 30 + nameLength + extraLength;
    // emplace leaves an existing entry alone and answers false, which is how a repeated name is
    // noticed.
    if (!entries.emplace(std::move(name), Bytes(body, body + compressed)).second) return Error{"otapack 包含重复条目"};
    at = std::size_t(end);
  }
  return entries;
}

std::optional<std::uint32_t> read_manifest_crc(std::string text) {
  while (text.rfind("0x", 0) == 0) text.erase(0, 2);
  // The prefix goes before the sign, so "0x+1F" is read while "+0x1F" fails at its "x". "0x1A2B"
  // gives 6699; a capital "0X" is refused.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + std::uint64_t(digit);
    // Tested after each digit, so leading zeros are harmless and the 64-bit value cannot overflow.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return std::uint32_t(value);
}

// Reads the entries, then the manifest, then each image the manifest names, and stops at the first
// fault. A pack is returned only when both images decode, pass inspection and match the manifest.
Expected<OtaPack> read_otapack_package(ByteView data) {
  auto walked = read_stored_zip_entries(data);
  if (!walked) return Error{walked.error()};
  auto& entries = walked.value();
  const auto manifestEntry = entries.find("manifest.json");
  if (manifestEntry == entries.end()) return Error{"otapack 缺少 manifest.json"};
  if (manifestEntry->second.size() > kMaxManifestSize) {
    return Error{"otapack manifest.json 过大，超过 " + std::to_string(kMaxManifestSize) + " 字节的上限"};
  }
  const Bytes manifestBytes = std::move(manifestEntry->second);
  // Taken out of the map, so an image that names manifest.json as its file is told that its
  // payload is missing.
  entries.erase(manifestEntry);
  auto read = read_manifest(manifestBytes);
  if (!read) return Error{fill("otapack manifest.json 无效: {}", read.error())};
  const Manifest& m = read.value();
  if (m.format != "quorvanta.otapack" || m.format_version != 1) return Error{"不支持的 otapack 格式或版本"};
  if (m.images.size() != 2) return Error{"otapack 必须同时包含 APP 和 Bootloader 镜像"};
  if (m.upgrade_order != std::vector<std::string>{"app", "bootloader"}) {
    return Error{"otapack upgrade_order 必须为 app、bootloader"};
  }
  OtaPack pack{m.format, m.format_version, m.device, m.region, {}};
  for (const auto& image : m.images) {
    if (image.target != "app" && image.target != "bootloader") return Error{fill("otapack 包含未知升级目标: {}", image.target)};
    const auto entry = entries.find(image.file);
    if (entry == entries.end()) return Error{fill("otapack 缺少载荷: {}", image.file)};
    const Bytes stored = std::move(entry->second);
    // Each payload can be used once: a second image naming the same file finds no entry.
    entries.erase(entry);
    LegacyDecode decoded = decode_legacy_package(stored, LegacyForm::LzmaAlone);
    // The second form is tried after NotPackage alone; a payload that grew past the cap is refused
    // without another attempt.
    if (decoded.outcome == LegacyDecode::Outcome::NotPackage) decoded = decode_legacy_package(stored, LegacyForm::Xz);
    if (decoded.outcome == LegacyDecode::Outcome::TooLarge) {
      return Error{"otapack 载荷解压后超过 " + std::to_string(kMaxDecodedPayload) + " 字节的上限: " + image.file};
    }
    if (decoded.outcome != LegacyDecode::Outcome::Image) return Error{fill("otapack 载荷无法解包: {}", image.file)};
    Inspection inspection = inspect_ota_image("otapack", stored.size(), image.target, std::move(decoded.image));
    if (!inspection.valid) {
      return Error{fill(fill("otapack {} 镜像无效: {}", image.target), inspection.error_message)};
    }
    // Must come before the cast below, where 4294967297 would turn into 1 and could match a wrong
    // length.
    if (image.size > 0xFFFFFFFFull) return Error{fill("otapack {} 镜像长度超出支持范围", image.target)};
    const auto crc = read_manifest_crc(image.crc32);
    // A CRC text that cannot be read counts as a mismatch.
    if (inspection.image_size != std::uint32_t(image.size) || !crc || crc != inspection.image_crc) {
      return Error{fill("otapack {} 镜像与 manifest 校验信息不一致", image.target)};
    }
    pack.images.push_back({image.target, image.file, image.version, std::move(inspection)});
  }
  const auto has = [&](const char* t) {
    return std::any_of(pack.images.begin(), pack.images.end(), [&](const OtaPackImage& i) { return i.target == t; });
  };
  // There are two images and two accepted targets, so this catches a manifest that lists the same
  // target twice.
  if (!has("app") || !has("bootloader")) return Error{"otapack 缺少 APP 或 Bootloader 镜像"};
  return pack;
}

namespace {

Json image_json(const std::string& target, const std::string& file, const std::string& version,
                const Inspection& inspection) {
  Json image;
  image["target"] = target;
  image["file"] = file;
  image["version"] = version;
  image["inspection"] = inspection_json(inspection);
  return image;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether bytes that no decoder took still carry the shape of a compressed
// container, allowing for one damaged byte in it: such a file is a broken
// package, and reading it as a bare image would only report nonsense sizes.
bool looks_like_xz(ByteView data) {
  static constexpr std::uint8_t magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (data.size() < 12) return false;
  int same = 0;
  // Five matching bytes of six are enough: FD 37 7A 58 5A 01 still counts as xz.
  for (int i = 0; i < 6; ++i) same += data[i] == magic[i];
  return same >= 5;
}

bool looks_like_lzma_alone(ByteView data) {
  if (data.size() < 14) return false;
  const std::uint32_t dict = le32(data.data() + 1);
  const auto power = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  // Accepts 2^n or 3 * 2^n from 4096 up, such as 8 MiB or 12 MiB, the sizes encoders commonly
  // write.
  const bool dictPlain = dict >= 4096 && (power(dict) || (dict % 3 == 0 && power(dict / 3)));
  const std::uint64_t size = le64(data.data() + 5);
  // Four independent signs are counted and three suffice, so one damaged field does not hide the
  // container. A properties byte of 225 or more is invalid in LZMA, and a stored size of all ones
  // means unknown.
  const int features = int(data[0] < 225) + int(dictPlain) + int(size == UINT64_MAX || size < (1ull << 32)) +
                       int(data[13] == 0);  // the range coder's first byte is always zero
  return features >= 3;
}

bool looks_like_zip(ByteView data) { return data.size() >= 4 && le32(data.data()) == 0x04034B50u; }

}  // namespace

Json inspection_json(const Inspection& r) { return Json(r); }

Expected<Json> parse_ota_package(ByteView bytes, const std::string& name, std::optional<std::uint32_t> versionHint) {
  if (bytes.size() > kMaxPackageFileSize) {
    return Error{"固件文件过大，超过 " + std::to_string(kMaxPackageFileSize) + " 字节的上限"};
  }
  Json info;
  // The name alone selects this route; a pack under another extension is treated as a single
  // image.
  if (ends_with(lower_ascii(name), ".otapack")) {
    auto pack = read_otapack_package(bytes);
    if (!pack) return Error{pack.error()};
    info["package_kind"] = "otapack";
    info["format"] = pack->format;
    info["format_version"] = pack->format_version;
    info["device"] = pack->device;
    info["region"] = pack->region;
    // Can be written as a constant because the reader accepts no other order.
    info["upgrade_order"] = Json::array({"app", "bootloader"});
    info["images"] = Json::array();
    for (const auto& image : pack->images) {
      info["images"].push_back(image_json(image.target, image.file, image.version, image.inspection));
    }
    return info;
  }
  std::string slashed = name;
  // Both separators are handled, so "C:\fw\x.bl.ota" gives the base name "x.bl.ota" and, by its
  // suffix, the bootloader target.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const auto slash = slashed.rfind('/');
  const std::string base = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
  const std::string target = ends_with(lower_ascii(base), ".bl.ota") ? "bootloader" : "app";
  // The hint changes which form is tried first, never whether the other is tried. Without one,
  // LZMA-alone goes first.
  const bool xzFirst = versionHint && *versionHint >= 5;
  const LegacyForm order[2] = {xzFirst ? LegacyForm::Xz : LegacyForm::LzmaAlone,
                               xzFirst ? LegacyForm::LzmaAlone : LegacyForm::Xz};
  std::optional<Bytes> image;
  bool tooLarge = false;
  LegacyDecode::Failure failed[2] = {LegacyDecode::Failure::None, LegacyDecode::Failure::None};
  for (int i = 0; i < 2; ++i) {
    LegacyDecode decoded = decode_legacy_package(bytes, order[i]);
    if (decoded.outcome == LegacyDecode::Outcome::Image) {
      image = std::move(decoded.image);
      break;
    }
    failed[i] = decoded.failed;
    // Remembered across both attempts, since the other decoder will usually answer NotPackage; an
    // image found by either still wins.
    tooLarge = tooLarge || decoded.outcome == LegacyDecode::Outcome::TooLarge;
  }
  // `failed` is indexed by attempt, not by form: with a hint of 5 the xz result sits in slot 0.
  const auto failureOf = [&](LegacyForm form) { return failed[order[0] == form ? 0 : 1]; };
  const auto damaged = [&](LegacyDecode::Failure f) -> Error {
    switch (f) {
      case LegacyDecode::Failure::Stream: return Error{fill(kDamagedStream, base)};
      case LegacyDecode::Failure::Marker: return Error{fill(kDamagedMarker, base)};
      default: return Error{fill(kDamagedHeader, base)};
    }
  };
  Inspection inspection;
  if (image) {
    inspection = inspect_ota_image("legacy_package", bytes.size(), target, std::move(*image));
  } else if (tooLarge) {
    // A stream that expands past the cap is a package too big to hold, not an
    // image that breaks the image rules: say so, with the bound.
    inspection = inspect_ota_image("legacy_package", bytes.size(), target, {});
    // The inspection of empty data above fills in the limits and the raw size, but also calls the
    // file empty, so its message is replaced.
    inspection.error_message = kPayloadTooLarge;
    inspection.decoded_bytes.clear();
    inspection.decoded_file_size = 0;
  } else if (failed[0] == LegacyDecode::Failure::Marker || failed[1] == LegacyDecode::Failure::Marker) {
    // It decompressed whole, so it is a compressed stream and never an image.
    return damaged(LegacyDecode::Failure::Marker);
  } else {
    inspection = inspect_ota_image("raw_image", bytes.size(), target, Bytes(bytes.begin(), bytes.end()));
    // A bare image that passes its rules stands, whatever its first bytes look
    // like; one that fails is judged by the container its bytes resemble.
    if (!inspection.valid) {
      // The message comes from the decoder whose container the bytes resemble, as the other one's
      // failure would say nothing useful.
      if (looks_like_xz(bytes)) return damaged(failureOf(LegacyForm::Xz));
      if (looks_like_lzma_alone(bytes)) return damaged(failureOf(LegacyForm::LzmaAlone));
      if (looks_like_zip(bytes)) return Error{fill(kArchiveNotImage, base)};
    }
  }
  info["package_kind"] = "single";
  info["format"] = "";
  info["format_version"] = nullptr;
  info["device"] = "";
  info["region"] = "";
  info["upgrade_order"] = Json::array({target});
  info["images"] = Json::array({image_json(target, base, "", inspection)});
  return info;
}

Expected<Bytes> read_package_file(const std::string& path) {
  const auto failure = [](int err) { return Error{std::error_code(err, std::generic_category()).message()}; };
  // Opened without waiting: a FIFO or a device node would otherwise hold the
  // open (and the reading thread) until some writer came along.
  // No link on the way is followed: the path was checked with its links
  // resolved, and one put there since must not lead elsewhere.
  auto opened = files::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return Error{opened.error()};
  const int fd = opened->get();
  struct stat st {};
  // Asks about the open descriptor and not the path, so the type and size belong to the very file
  // that is read.
  if (::fstat(fd, &st) != 0) return failure(errno);
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  if (std::uint64_t(st.st_size) > kMaxPackageFileSize) {
    return Error{"file larger than " + std::to_string(kMaxPackageFileSize) + " bytes"};
  }
  Bytes out;
  out.reserve(std::size_t(st.st_size));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure(errno);
    // End of file decides the length: a file that shrank since the size was taken gives fewer
    // bytes, without an error.
    if (got == 0) break;
    // The file may grow while it is read; the cap holds for what is read.
    if (out.size() + std::size_t(got) > kMaxPackageFileSize) {
      return Error{"file larger than " + std::to_string(kMaxPackageFileSize) + " bytes"};
    }
    out.insert(out.end(), chunk, chunk + got);
  }
  return out;
}

}  // namespace belvarin::firmware
