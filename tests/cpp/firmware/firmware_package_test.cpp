// The firmware package reader and its three commands, on fixtures made at
// test time with the xz, openssl and zip programs (so the reader is checked
// against independent writers of each format), plus hand-made archives for
// what those programs refuse to write: data descriptors, deflated entries,
// duplicate names, truncated entries and hostile archives.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "api/app_handle.h"
#include "api/command_registry.h"
#include "core/file_access.h"
#include "firmware/firmware_commands.h"
#include "firmware/ota_package.h"

using namespace belvarin;
using namespace belvarin::firmware;
namespace fs = std::filesystem;

namespace {

// The 42-character sentence a legacy package opens with once decompressed. Sixteen key bytes
// follow it, so the enciphered image starts at offset 58.
const std::string kMarker = "This is an upgrade package by brenmoltavic";
// The AES key in the spelling openssl takes. legacy_package writes the same sixteen bytes, 0 to
// 15, into the package for the reader to find, so the two places have to change together.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";

// Gives a test a directory of its own and removes it with its contents when the object goes out of
// scope. Its paths go unquoted into shell commands, so names passed to at() must hold no spaces or
// shell characters.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/belvarin-fw-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string at(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before a following command such as xz opens the file.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ASSERT_EQ needs a function returning void. It leaves only run() when the command exits with
// anything but 0: the test is marked as failed, yet the calling helper goes on with its next line.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Overwrites four bytes in place, lowest byte first, so b must already hold at least at + 4 bytes;
// append_le32 is the one that grows the vector.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void append_le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void append_le16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

// The C++ standard fixes the number sequence of mt19937 for a given seed, so each run works on the
// same bytes and a failure can be repeated.
Bytes noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = std::uint8_t(gen());
  return out;
}

// An application image: the length field at 8192, the CRC at L, then `tail` extra bytes.
Bytes app_image(std::uint32_t L, std::size_t tail = 0, unsigned seed = 7) {
  // L must be at least 8196, because the length field takes bytes 8192 to 8195. app_image(9000)
  // gives 9004 bytes: 9000 of body and the CRC at 9000 to 9003.
  Bytes b = noise(L, seed);
  // Has to come before the CRC, which covers the length field too; the other way round the image
  // would no longer match its footer.
  put_le32(b, 8192, L);
  append_le32(b, crc32_of(ByteView(b.data(), L)));
  b.resize(b.size() + tail, 0xA5);
  return b;
}

// Carries no length field, so the size can only be found by looking for a CRC that fits the bytes
// before it. The zero tail imitates the padding to a 16-byte cipher block, which adds at most 15
// bytes: an image of 1000 is 1004 bytes with its CRC and is padded to 1008.
Bytes bootloader_image(std::size_t L, std::size_t tail = 0, unsigned seed = 9) {
  Bytes b = noise(L, seed);
  append_le32(b, crc32_of(b));
  b.resize(b.size() + tail, 0);
  return b;
}

// A legacy package made by the openssl and xz programs: marker, key, the
// zero-padded image enciphered with AES-128-ECB, compressed as `format`.
Bytes legacy_package(const Bytes& image, const std::string& format, const TempDir& dir, const std::string& xzArgs = "") {
  Bytes padded = image;
  // openssl with -nopad takes only whole 16-byte blocks, so the image is rounded up with zeros:
  // 100 bytes become 112, 9004 become 9008, and a multiple of 16 stays as it is.
  padded.resize((padded.size() + 15) / 16 * 16, 0);
  write_file(dir.at("plain"), padded);
  if (padded.empty()) {
    write_file(dir.at("cipher"), {});
  } else {
    run("openssl enc -aes-128-ecb -nopad -K " + kKeyHex + " -in " + dir.at("plain") + " -out " + dir.at("cipher"));
  }
  Bytes content(kMarker.begin(), kMarker.end());
  for (int i = 0; i < 16; ++i) content.push_back(std::uint8_t(i));
  const Bytes cipher = read_file(dir.at("cipher"));
  content.insert(content.end(), cipher.begin(), cipher.end());
  write_file(dir.at("content"), content);
  // The working files have the same names on each call, so a second package overwrites the first.
  // Callers get the bytes, which lets one TempDir serve a whole table of cases.
  run("xz --format=" + format + " " + xzArgs + " -c " + dir.at("content") + " > " + dir.at("package"));
  return read_file(dir.at("package"));
}

// Only compresses, without marker, key or cipher. It makes streams that decompress well but hold
// the wrong content, which is how the tests reach the marker check behind the decompressor.
Bytes compress(const Bytes& content, const std::string& format, const TempDir& dir) {
  write_file(dir.at("raw"), content);
  run("xz --format=" + format + " -c " + dir.at("raw") + " > " + dir.at("raw.xz"));
  return read_file(dir.at("raw.xz"));
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// The sizes and CRCs are those of the image without its four footer bytes, so a 9004-byte
// application is listed as 9000. bootloaderFirst swaps only the entries of images; upgrade_order
// stays app, bootloader. The texts go in as they are, so they must need no JSON escaping.
std::string manifest_json(const std::string& appFile, std::uint32_t appSize, const std::string& appCrc,
                          const std::string& blFile, std::uint32_t blSize, const std::string& blCrc,
                          bool bootloaderFirst = false) {
  const std::string app = R"({"target":"app","file":")" + appFile + R"(","version":"2.1.0","size":)" +
                          std::to_string(appSize) + R"(,"crc32":")" + appCrc + R"("})";
  const std::string bl = R"({"target":"bootloader","file":")" + blFile + R"(","version":"1.4","size":)" +
                         std::to_string(blSize) + R"(,"crc32":")" + blCrc + R"("})";
  return R"({"format":"quorvanta.otapack","format_version":1,"device":"node","region":"EU868",)"
         R"("upgrade_order":["app","bootloader"],"images":[)" +
         (bootloaderFirst ? bl + "," + app : app + "," + bl) + "]}";
}

// A ZIP written by hand: stored entries, each with the given flags and method.
struct ZipEntry {
  std::string name;
  Bytes data;
  // The defaults describe what the reader accepts: no flags, and method 0 for stored data. In the
  // ZIP format bit 3 of the flags announces a data descriptor and method 8 means deflate; hand_zip
  // writes the data unchanged whatever these say.
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
};
// Writes local headers and data only, with no central directory and no end record. The good
// packages built with it can therefore only be read by walking from one local header to the next.
Bytes hand_zip(const std::vector<ZipEntry>& entries) {
  Bytes out;
  for (const auto& e : entries) {
    append_le32(out, 0x04034B50);
    append_le16(out, 20);
    append_le16(out, e.flags);
    append_le16(out, e.method);
    append_le32(out, 0);
    append_le32(out, crc32_of(e.data));
    append_le32(out, std::uint32_t(e.data.size()));
    append_le32(out, std::uint32_t(e.data.size()));
    append_le16(out, std::uint16_t(e.name.size()));
    append_le16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Two good legacy packages and their images, made once.
struct Pack {
  Bytes app, bl, appPkg, blPkg;
};
// Built on the first call and shared by later ones. One package is LZMA-alone and the other xz, so
// an otapack made of both sends each form through the reader. The TempDir ends with the lambda,
// and only the bytes stay.
const Pack& pack() {
  static const Pack p = [] {
    TempDir dir;
    Pack r;
    r.app = app_image(9000, 0, 3);
    r.bl = bootloader_image(1000);
    r.appPkg = legacy_package(r.app, "lzma", dir);
    r.blPkg = legacy_package(r.bl, "xz", dir, "--check=crc32");
    return r;
  }();
  return p;
}

// Matches the images of pack(). The application CRC is written with 0x and the bootloader's
// without, so a good package covers both spellings the reader takes.
std::string good_manifest(bool bootloaderFirst = false) {
  const auto& p = pack();
  return manifest_json("app.ota", 9000, "0x" + hex8(crc32_of(ByteView(p.app.data(), 9000))), "boot/bl.ota", 1000,
                       hex8(crc32_of(ByteView(p.bl.data(), 1000))), bootloaderFirst);
}

// The page's file grants: every file, or only the ones in `chosen` (as a
// file dialog hands them over), compared with their links resolved.
class PageFiles : public AppHandle {
 public:
  PageFiles() = default;
  // An empty set grants no file at all, unlike the default constructor, which grants every one.
  // The paths in chosen must already have their links resolved, as page_may_read resolves only the
  // path asked about.
  explicit PageFiles(std::set<fs::path> chosen) : all_(false), chosen_(std::move(chosen)) {}
  bool page_may_read(const fs::path& path) override {
    // The path is resolved first, so a link counts as the file it points to: one leading to a
    // chosen file passes and one leading elsewhere does not. Where resolving fails, the answer is
    // no unless every file is granted.
    auto real = files::resolve_links(path);
    return all_ || (real && chosen_.count(real.value()) != 0);
  }
  bool has_window(const std::string&) override { return false; }
  Status show_window(const std::string&) override { return std::nullopt; }
  Status close_window(const std::string&) override { return std::nullopt; }
  void emit_event(const std::string&, const Json&) override {}
  Status open_with_system(const std::string&) override { return std::nullopt; }
  Expected<fs::path> config_dir() override { return Error{"none"}; }
  Expected<fs::path> log_dir() override { return Error{"none"}; }
  Expected<fs::path> resource_dir() override { return Error{"none"}; }

 private:
  bool all_ = true;
  std::set<fs::path> chosen_;
};

// Runs a command through its registry row: look it up, complete the arguments, then call the body
// with a handle. Without an app of its own a test gets one that may read every file. name must be
// a registered command, because the row is used right after the lookup.
CommandResult call(const std::string& name, Json args, AppHandle* app = nullptr) {
  static const api::CommandRegistry registry = [] {
    api::CommandRegistry r;
    api::register_firmware_commands(r);
    return r;
  }();
  static PageFiles everything;
  const auto* row = registry.find(name);
  EXPECT_NE(row, nullptr);
  // A key the command declares and the test left out is passed as null, so tests give only the
  // arguments they care about.
  for (const auto& spec : row->args)
    if (!args.contains(spec.key)) args[spec.key] = nullptr;
  CommandHandles handles;
  handles.app = app != nullptr ? app : &everything;
  return row->body(CommandCall(name, std::move(args), handles));
}

Json bytes_json(const Bytes& b) {
  // Has to start as an array: a default Json is null, and for empty input the loop would leave it
  // so instead of giving [].
  Json a = Json::array();
  for (auto v : b) a.push_back(v);
  return a;
}

CommandResult parse_bytes(const Bytes& bytes, const std::string& name) {
  return call("parse_ota_v1_bytes", {{"bytes", bytes_json(bytes)}, {"fileName", name}});
}

// On Linux ru_maxrss is in KiB. It is the highest value the process has reached since its start
// and does not fall again, so memory used by earlier tests in the same process counts too.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

// ---- image inspection -----------------------------------------------------------

struct InspectCase {
  const char* what;
  const char* target;
  Bytes data;
  bool valid;
  const char* error;
  std::optional<std::uint32_t> imageSize;
  // The image size plus the four CRC bytes. A refused image can have it: with the footer cut, the
  // declared 8196 is in range and gives 8200. Where the declared length itself is refused, only
  // imageSize is set.
  std::optional<std::uint64_t> transferSize;
};

TEST(OtaInspection, ImageRulesForBothTargets) {
  Bytes shortField = app_image(8196);
  shortField.pop_back();  // 8199 bytes: the footer is cut
  Bytes fieldTooSmall = app_image(8196);
  put_le32(fieldTooSmall, 8192, 8195);
  Bytes overLimit = app_image(122876);
  // Only the field changes; the file keeps its 122880 bytes. The declared 122877 would need
  // 122881, so the expected text also shows that the limit is checked before the footer.
  put_le32(overLimit, 8192, 122877);
  // Its CRC fits, so the size of 4097 is the only thing that can refuse it.
  Bytes blOverLimit = noise(4097);
  append_le32(blOverLimit, crc32_of(blOverLimit));
  // The bootloader rows fix how many bytes may follow the CRC: 3 and 15 are accepted, as padding
  // to a cipher block can leave them, and 16 is not. The application has its length field and
  // takes 33 bytes behind the footer.
  const std::vector<InspectCase> cases = {
      {"empty app", "app", {}, false, "固件文件为空", std::nullopt, std::nullopt},
      {"empty bootloader", "bootloader", {}, false, "固件文件为空", std::nullopt, std::nullopt},
      {"smallest app", "app", app_image(8196), true, "", 8196, 8200},
      {"app with data behind its footer", "app", app_image(9000, 33), true, "", 9000, 9004},
      {"footer cut", "app", shortField, false, "固件镜像缺少尾部 CRC 信息", 8196, 8200},
      {"no length field", "app", noise(8195), false, "固件镜像缺少 OTA 1.0 长度字段", std::nullopt, std::nullopt},
      {"length field below the field", "app", fieldTooSmall, false, "固件镜像长度字段无效", 8195, std::nullopt},
      {"largest app", "app", app_image(122876), true, "", 122876, 122880},
      {"app over the limit", "app", overLimit, false, "镜像声明长度超过 1.0 协议支持上限 (122876 字节)", 122877,
       std::nullopt},
      {"bootloader with 3 bytes behind", "bootloader", bootloader_image(1000, 3), true, "", 1000, 1004},
      {"bootloader with 15 bytes behind", "bootloader", bootloader_image(1000, 15), true, "", 1000, 1004},
      {"bootloader with 16 bytes behind", "bootloader", bootloader_image(1000, 16), false,
       "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息", std::nullopt, std::nullopt},
      {"largest bootloader", "bootloader", bootloader_image(4096), true, "", 4096, 4100},
      {"bootloader one byte over", "bootloader", blOverLimit, false, "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息",
       std::nullopt, std::nullopt},
      {"bootloader of 4 bytes", "bootloader", Bytes{1, 2, 3, 4}, false, "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Inspection r = inspect_ota_image("raw_image", c.data.size(), c.target, c.data);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.error_message, c.error);
    EXPECT_EQ(r.image_size, c.imageSize);
    EXPECT_EQ(r.transfer_size, c.transferSize);
    EXPECT_EQ(r.max_file_size, std::string(c.target) == "app" ? 122876u : 4096u);
    // A valid image is cut to its transfer size, so whatever lay behind the footer is dropped:
    // app_image(9000, 33) has 9037 bytes and gives 9004. A refused one comes back whole.
    EXPECT_EQ(r.decoded_bytes.size(), c.valid ? *c.transferSize : c.data.size());
    EXPECT_EQ(r.decoded_file_size, r.decoded_bytes.size());
    if (c.valid) {
      EXPECT_EQ(*r.image_crc, crc32_of(ByteView(c.data.data(), *c.imageSize)));
      EXPECT_TRUE(std::equal(r.decoded_bytes.begin(), r.decoded_bytes.end(), c.data.begin()));
    } else {
      EXPECT_FALSE(r.image_crc.has_value());
      EXPECT_EQ(r.decoded_bytes, c.data);
    }
  }
}

// The raw field bytes are reported apart from the verdict: this noise is valid for neither target,
// yet both give bytes 8192 to 8195 in file order. Data of 8195 bytes, one too few to hold the
// field, leaves the list empty.
TEST(OtaInspection, SizeFieldBytesAreFilledForLongDataOfEitherTarget) {
  Bytes data = noise(9000);
  put_le32(data, 8192, 0x11223344);
  for (const char* target : {"app", "bootloader"}) {
    EXPECT_EQ(inspect_ota_image("raw_image", 9000, target, data).size_field_bytes, (Bytes{0x44, 0x33, 0x22, 0x11}));
  }
  EXPECT_TRUE(inspect_ota_image("raw_image", 8195, "app", noise(8195)).size_field_bytes.empty());
}

// ---- legacy packages ------------------------------------------------------------

TEST(OtaLegacyPackage, BothFormsDecipherAndPadTheImage) {
  TempDir dir;
  const Bytes image = noise(100);
  for (const std::string format : {"lzma", "xz"}) {
    const Bytes pkg = legacy_package(image, format, dir);
    const LegacyForm form = format == "lzma" ? LegacyForm::LzmaAlone : LegacyForm::Xz;
    const LegacyDecode decoded = decode_legacy_package(pkg, form);
    ASSERT_EQ(decoded.outcome, LegacyDecode::Outcome::Image) << format;
    // Decoding alone does not cut the padding away: 100 bytes come back as 112, the last 12 zero.
    // Finding the real end is the work of the inspection.
    ASSERT_EQ(decoded.image.size(), 112u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), decoded.image.begin()));
    EXPECT_EQ(Bytes(decoded.image.begin() + 100, decoded.image.end()), Bytes(12, 0));
    // The other form does not read it.
    const LegacyForm other = form == LegacyForm::Xz ? LegacyForm::LzmaAlone : LegacyForm::Xz;
    EXPECT_EQ(decode_legacy_package(pkg, other).outcome, LegacyDecode::Outcome::NotPackage);
  }
}

TEST(OtaLegacyPackage, ThroughTheCommandsByNameAndContent) {
  TempDir dir;
  // 8300 bytes of body, 4 of CRC and 5 of tail make 8309, padded to 8320 in the package. The
  // application rows below must still come out as 8304 bytes, the transfer size.
  const Bytes app = app_image(8300, 5);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* name;
    const char* kind;
    const char* target;
    bool valid;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"lzma-alone app", legacy_package(app, "lzma", dir), "C:\\fw\\node.app.ota", "legacy_package", "app", true, ""},
      {"xz app, crc64", legacy_package(app, "xz", dir, "--check=crc64"), "fw/node.ota", "legacy_package", "app", true, ""},
      {"xz bootloader", legacy_package(bootloader_image(1000, 3), "xz", dir), "C:\\fw\\Node.BL.OTA", "legacy_package",
       "bootloader", true, ""},
      {"58-byte content: empty image", legacy_package({}, "lzma", dir), "x.ota", "legacy_package", "app", false,
       "固件文件为空"},
      {"raw application image", app, "firmware.bin", "raw_image", "app", true, ""},
      {"empty input", {}, "a.bin", "raw_image", "app", false, "固件文件为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult out = parse_bytes(c.bytes, c.name);
    // The command succeeds for an image that is refused too; the verdict and its reason are in
    // valid and error_message. A damaged package, by contrast, makes the call itself fail.
    ASSERT_TRUE(out.ok) << out.error;
    const Json& v = out.value;
    EXPECT_EQ(v["package_kind"], "single");
    EXPECT_EQ(v["format"], "");
    EXPECT_TRUE(v["format_version"].is_null());
    EXPECT_EQ(v["upgrade_order"], Json::array({c.target}));
    ASSERT_EQ(v["images"].size(), 1u);
    const Json& ins = v["images"][0]["inspection"];
    EXPECT_EQ(v["images"][0]["target"], c.target);
    EXPECT_EQ(ins["input_kind"], c.kind);
    EXPECT_EQ(ins["raw_file_size"], c.bytes.size());
    EXPECT_EQ(ins["valid"], c.valid);
    EXPECT_EQ(ins["error_message"], c.error);
    if (c.valid) {
      EXPECT_EQ(ins["decoded_bytes"].size(), ins["transfer_size"].get<std::uint64_t>());
    }
  }
  // Member order of the answer and of the inspection record.
  const Json v = parse_bytes(app, "a.bin").value;
  // The expected order is not alphabetical, so this also depends on Json being a type that keeps
  // members in the order they were added.
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"package_kind", "format", "format_version", "device", "region",
                                            "upgrade_order", "images"}));
  keys.clear();
  for (auto it = v["images"][0]["inspection"].begin(); it != v["images"][0]["inspection"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"input_kind", "raw_file_size", "decoded_file_size", "max_file_size",
                                            "image_size", "transfer_size", "image_crc", "size_field_offset",
                                            "size_field_bytes", "valid", "error_message", "decoded_bytes"}));
}

// The ending of the name decides, whatever the case of its letters: .otapack selects the archive
// reader, .bl.ota the bootloader, and the other names here the application. bl.ota lacks the
// leading dot and so is an application. The file member keeps what follows the last slash or
// backslash, in its own spelling.
TEST(OtaLegacyPackage, NamesChooseTheFormAndTheTarget) {
  struct Case {
    const char* name;
    const char* kindOrError;  // "single" or the package error for bytes that are no ZIP
    const char* target;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"FW.OTAPACK", "otapack 缺少 manifest.json", "", ""},
      {"C:\\fw\\x.otapack", "otapack 缺少 manifest.json", "", ""},
      {"fw.otapack.bin", "single", "app", "fw.otapack.bin"},
      {"C:\\fw\\Node.BL.OTA", "single", "bootloader", "Node.BL.OTA"},
      {"node.bl.ota.bin", "single", "app", "node.bl.ota.bin"},
      {".bl.ota", "single", "bootloader", ".bl.ota"},
      {"bl.ota", "single", "app", "bl.ota"},
      {"/home/x/image.app.ota", "single", "app", "image.app.ota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult out = parse_bytes(noise(40), c.name);
    if (std::string(c.kindOrError) != "single") {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error, c.kindOrError);
      continue;
    }
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.value["images"][0]["target"], c.target);
    EXPECT_EQ(out.value["images"][0]["file"], c.file);
    EXPECT_EQ(out.value["images"][0]["version"], "");
  }
}

TEST(OtaLegacyPackage, DamagedPackagesAreRefusedAsDamagedNamingTheFile) {
  TempDir dir;
  const Bytes app = app_image(9000, 0, 3);
  const Bytes lzma = legacy_package(app, "lzma", dir);
  const Bytes xz = legacy_package(app, "xz", dir);
  const auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  const auto flip = [](Bytes b, std::size_t at) {
    b[at] ^= 0x55;
    return b;
  };
  // In the LZMA-alone header byte 0 holds the properties, bytes 1 to 4 the dictionary size and
  // bytes 5 to 12 the uncompressed size, lowest byte first.
  const auto sized = [](Bytes b, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) b[5 + i] = std::uint8_t(size >> (8 * i));
    return b;
  };
  const auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(b.size() / 2)); };
  Bytes badMarker(kMarker.begin(), kMarker.end());
  // One wrong letter in the marker, then filling up to 200 bytes: long enough for a key and an
  // image, so the marker is what has to be refused.
  badMarker[10] = 'X';
  badMarker.resize(200, 0x11);
  // A bare image whose first bytes happen to read like a compressed header.
  Bytes lookalike = app_image(9000, 0, 5);
  // These lines form a plausible LZMA-alone header: properties 0x5D, a dictionary of 0x00800000
  // bytes, which is 8 MiB, from the 0x80 in byte 3, a stored size of 0, and byte 13 zero as an
  // LZMA stream begins.
  lookalike[0] = 0x5D;
  std::fill(lookalike.begin() + 1, lookalike.begin() + 14, 0);
  lookalike[3] = 0x80;
  // The changed bytes lie under the CRC, so the footer is computed anew; otherwise the image would
  // fail as damaged and the case would show nothing about the header.
  put_le32(lookalike, 9000, crc32_of(ByteView(lookalike.data(), 9000)));
  TempDir zipDir;
  write_file(zipDir.at("manifest.json"), text_bytes(good_manifest()));
  write_file(zipDir.at("app.ota"), pack().appPkg);
  fs::create_directories(zipDir.at("boot"));
  write_file(zipDir.at("boot/bl.ota"), pack().blPkg);
  run("cd " + zipDir.at("") + " && zip -0 -X -q pack.zip manifest.json app.ota boot/bl.ota");

  const std::string header = "固件包已损坏，压缩头无效: ";
  const std::string stream = "固件包已损坏，压缩数据损坏或不完整: ";
  const std::string marker = "固件包已损坏，解压后的升级包标记不符: ";
  struct Case {
    const char* what;
    Bytes bytes;
    const char* name;
    std::string error;  // empty: a valid bare image
  };
  // The three texts mark how far reading got: header, stream, marker. 0xE1 is 225, one above the
  // largest properties byte LZMA allows, 224. In the xz rows byte 1 lies in the six magic bytes
  // and byte 7 in the stream flags behind them. The file name in each text has its folders
  // removed.
  const std::vector<Case> cases = {
      {"lzma-alone, a byte of the stream", flip(lzma, lzma.size() / 2), "C:\\fw\\node.ota", stream + "node.ota"},
      {"xz, a byte of the stream", flip(xz, xz.size() / 2), "node.ota", stream + "node.ota"},
      {"lzma-alone, truncated", cut(lzma), "fw/node.app.ota", stream + "node.app.ota"},
      {"xz, truncated", cut(xz), "node.ota", stream + "node.ota"},
      {"lzma-alone, properties byte", with(lzma, 0, 0xE1), "node.ota", header + "node.ota"},
      {"lzma-alone, stored size says less", sized(lzma, 100), "node.ota", header + "node.ota"},
      {"xz, magic", flip(xz, 1), "node.ota", header + "node.ota"},
      {"xz, stream flags", flip(xz, 7), "node.ota", header + "node.ota"},
      {"damaged marker sentence", compress(badMarker, "lzma", dir), "node.ota", marker + "node.ota"},
      {"no marker at all", compress(noise(500), "xz", dir), "node.bl.ota", marker + "node.bl.ota"},
      {"a .otapack renamed to .zip", read_file(zipDir.at("pack.zip")), "/tmp/pack.zip",
       "不是固件镜像而是 ZIP 压缩包，双镜像升级包须保留 .otapack 扩展名: pack.zip"},
      {"bare image that reads like a header", lookalike, "node.ota", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = parse_ota_package(c.bytes, c.name, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out.value()["images"][0]["inspection"]["input_kind"], "raw_image");
      EXPECT_TRUE(out.value()["images"][0]["inspection"]["valid"].get<bool>());
      continue;
    }
    ASSERT_FALSE(out.ok()) << out.value()["images"][0]["inspection"]["error_message"];
    EXPECT_EQ(out.error(), c.error);
  }
}

// ---- .otapack -------------------------------------------------------------------

TEST(OtaPack, ZipWrittenByTheZipProgramReadsInManifestOrder) {
  TempDir dir;
  const auto& p = pack();
  for (const bool bootloaderFirst : {false, true}) {
    SCOPED_TRACE(bootloaderFirst);
    fs::create_directories(dir.at("boot"));
    write_file(dir.at("app.ota"), p.appPkg);
    write_file(dir.at("boot/bl.ota"), p.blPkg);
    write_file(dir.at("notes.txt"), text_bytes("ignored"));
    write_file(dir.at("manifest.json"), text_bytes(good_manifest(bootloaderFirst)));
    // zip updates an archive that already exists instead of starting over, so the one from the
    // first round has to go.
    fs::remove(dir.at("fw.otapack"));
    run("cd " + dir.at("") + " && zip -0 -X -q fw.otapack manifest.json app.ota boot/bl.ota notes.txt");
    const CommandResult out = call("parse_ota_v1_file", {{"path", dir.at("fw.otapack")}, {"protocolCfgVersion", 5}});
    ASSERT_TRUE(out.ok) << out.error;
    const Json& v = out.value;
    EXPECT_EQ(v["package_kind"], "otapack");
    EXPECT_EQ(v["format"], "quorvanta.otapack");
    EXPECT_EQ(v["format_version"], 1);
    EXPECT_EQ(v["device"], "node");
    EXPECT_EQ(v["region"], "EU868");
    EXPECT_EQ(v["upgrade_order"], Json::array({"app", "bootloader"}));
    ASSERT_EQ(v["images"].size(), 2u);
    const Json& app = v["images"][bootloaderFirst ? 1 : 0];
    const Json& bl = v["images"][bootloaderFirst ? 0 : 1];
    EXPECT_EQ(app["target"], "app");
    EXPECT_EQ(app["file"], "app.ota");
    EXPECT_EQ(app["version"], "2.1.0");
    EXPECT_EQ(app["inspection"]["input_kind"], "otapack");
    EXPECT_EQ(app["inspection"]["raw_file_size"], p.appPkg.size());
    // Equal to the original 9004 bytes: the package carried 9008, and the padding is gone after
    // inspection.
    EXPECT_EQ(app["inspection"]["decoded_bytes"], bytes_json(p.app));
    EXPECT_EQ(bl["file"], "boot/bl.ota");
    EXPECT_EQ(bl["inspection"]["image_size"], 1000);
    EXPECT_EQ(bl["inspection"]["decoded_bytes"], bytes_json(p.bl));
    EXPECT_EQ(bl["inspection"]["valid"], true);
  }
}

TEST(OtaPack, RefusalsNameTheFirstBrokenRule) {
  const auto& p = pack();
  const std::string appCrc = hex8(crc32_of(ByteView(p.app.data(), 9000)));
  const std::string blCrc = hex8(crc32_of(ByteView(p.bl.data(), 1000)));
  const Bytes manifest = text_bytes(good_manifest());
  auto withManifest = [&](const std::string& m) {
    return hand_zip({{"manifest.json", text_bytes(m)}, {"app.ota", p.appPkg}, {"boot/bl.ota", p.blPkg}});
  };
  // Changes the first place where from occurs, and from must occur, as string::replace throws when
  // find gives npos. Changing one text in a manifest that would otherwise be accepted leaves one
  // rule for the reader to name.
  auto replaced = [&](std::string from, std::string to) {
    std::string m = good_manifest();
    m.replace(m.find(from), from.size(), to);
    return withManifest(m);
  };
  Bytes truncated = withManifest(good_manifest());
  truncated.resize(truncated.size() - 3);
  Bytes shortHeader = hand_zip({{"manifest.json", manifest}});
  shortHeader.insert(shortHeader.end(), {0x50, 0x4B, 0x03, 0x04, 0, 0, 0});
  struct Case {
    const char* what;
    Bytes zip;
    std::string error;
  };
  // Some rows rest on how payloads are found. Names are compared exactly, so App.ota is missing
  // although app.ota is there. An entry serves one image only, so a second use of app.ota counts
  // as missing, and the manifest is no payload. 4294967296 is the first size past 32 bits and gets
  // its own text, while 9001 merely disagrees.
  const std::vector<Case> cases = {
      {"not a zip at all", p.appPkg, "otapack 缺少 manifest.json"},
      {"header cut short", shortHeader, "otapack ZIP 本地文件头不完整"},
      {"data descriptor", hand_zip({{"manifest.json", manifest, 0x0008}}), "otapack 不支持带数据描述符的 ZIP 条目"},
      {"deflated entry", hand_zip({{"manifest.json", manifest, 0, 8}}), "otapack 内部条目必须使用 ZIP_STORED"},
      {"truncated entry", truncated, "otapack ZIP 条目内容不完整"},
      {"name not UTF-8", hand_zip({{"\xC3\x28.bin", {1}}}), "otapack ZIP 文件名不是 UTF-8"},
      {"duplicate entry", hand_zip({{"a", {1}}, {"a", {2}}}), "otapack 包含重复条目"},
      {"manifest in a folder", hand_zip({{"x/manifest.json", manifest}}), "otapack 缺少 manifest.json"},
      {"manifest not JSON", withManifest("{"), "otapack manifest.json 无效: "},
      {"manifest with a duplicate member", replaced("\"format_version\":1", "\"format_version\":1,\"format_version\":1"),
       "otapack manifest.json 无效: duplicate field `format_version`"},
      {"manifest with a fractional version", replaced("\"format_version\":1", "\"format_version\":1.0"),
       "otapack manifest.json 无效: invalid type: floating point, expected u32"},
      {"manifest missing images", withManifest(R"({"format":"quorvanta.otapack","format_version":1,"upgrade_order":[]})"),
       "otapack manifest.json 无效: missing field `images`"},
      {"manifest with trailing text", withManifest(good_manifest() + " x"), "otapack manifest.json 无效: "},
      {"manifest nested 20,000 deep (under the size limit)",
       replaced("\"upgrade_order\":", "\"x\":" + std::string(20'000, '[') + std::string(20'000, ']') + ",\"upgrade_order\":"),
       "otapack manifest.json 无效: JSON nested deeper than 128 levels"},
      {"wrong format", replaced("quorvanta.otapack", "quorvanta.otapak"), "不支持的 otapack 格式或版本"},
      {"wrong version", replaced("\"format_version\":1", "\"format_version\":2"), "不支持的 otapack 格式或版本"},
      {"one image", withManifest(R"({"format":"quorvanta.otapack","format_version":1,"upgrade_order":["app","bootloader"],"images":[]})"),
       "otapack 必须同时包含 APP 和 Bootloader 镜像"},
      {"wrong order", replaced("[\"app\",\"bootloader\"]", "[\"bootloader\",\"app\"]"),
       "otapack upgrade_order 必须为 app、bootloader"},
      {"unknown target", replaced("\"target\":\"app\"", "\"target\":\"APP\""), "otapack 包含未知升级目标: APP"},
      {"missing payload", replaced("\"file\":\"app.ota\"", "\"file\":\"App.ota\""), "otapack 缺少载荷: App.ota"},
      {"payload naming the manifest", replaced("\"file\":\"app.ota\"", "\"file\":\"manifest.json\""),
       "otapack 缺少载荷: manifest.json"},
      {"same file twice", replaced("\"file\":\"boot/bl.ota\"", "\"file\":\"app.ota\""), "otapack 缺少载荷: app.ota"},
      {"payload not a package",
       hand_zip({{"manifest.json", manifest}, {"app.ota", p.app}, {"boot/bl.ota", p.blPkg}}), "otapack 载荷无法解包: app.ota"},
      {"invalid image", replaced("\"target\":\"app\"", "\"target\":\"bootloader\""),
       "otapack bootloader 镜像无效: Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息"},
      {"size over 32 bits", replaced("\"size\":9000", "\"size\":4294967296"), "otapack app 镜像长度超出支持范围"},
      {"size disagrees", replaced("\"size\":9000", "\"size\":9001"), "otapack app 镜像与 manifest 校验信息不一致"},
      {"crc disagrees", replaced(blCrc, "0x1"), "otapack bootloader 镜像与 manifest 校验信息不一致"},
      {"crc in upper-case prefix", replaced("0x" + appCrc, "0X" + appCrc), "otapack app 镜像与 manifest 校验信息不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult out = parse_bytes(c.zip, "fw.otapack");
    ASSERT_FALSE(out.ok);
    // Only the beginning is compared, because some expected texts stop where the JSON parser's own
    // message starts.
    EXPECT_EQ(out.error.substr(0, c.error.size()), c.error) << out.error;
  }
}

TEST(OtaPack, TwoImagesNamingTheSameTargetAreRefusedAfterTheirOwnChecks) {
  // The same image goes in under two names, since one entry cannot be used twice. Both images
  // agree with the manifest, so what remains to refuse is the missing bootloader. The name
  // x.OtaPack shows again that the letter case of the ending does not matter.
  const auto& p = pack();
  const std::string appCrc = hex8(crc32_of(ByteView(p.app.data(), 9000)));
  const std::string m = R"({"format":"quorvanta.otapack","format_version":1,"upgrade_order":["app","bootloader"],)"
                        R"("images":[{"target":"app","file":"a","version":"1","size":9000,"crc32":")" + appCrc +
                        R"("},{"target":"app","file":"b","version":"1","size":9000,"crc32":")" + appCrc + R"("}]})";
  const CommandResult out =
      parse_bytes(hand_zip({{"manifest.json", text_bytes(m)}, {"a", p.appPkg}, {"b", p.appPkg}}), "x.OtaPack");
  EXPECT_EQ(out.error, "otapack 缺少 APP 或 Bootloader 镜像");
  // Bytes after the last entry that are no local header end the walk quietly.
  Bytes zip = hand_zip({{"manifest.json", text_bytes(good_manifest())}, {"app.ota", p.appPkg}, {"boot/bl.ota", p.blPkg}});
  // 50 4B 01 02 opens a central directory record, which is what follows the entries in an ordinary
  // archive.
  zip.insert(zip.end(), {0x50, 0x4B, 0x01, 0x02, 9, 9, 9});
  EXPECT_TRUE(parse_bytes(zip, "x.otapack").ok);
}

// Pins the spellings: 0x may stand in front, even twice, but 0X may not, and a plus sign is taken
// also behind the prefix, so 0x+1 is 1. The value counts and not the number of digits:
// 000000000abc has twelve and is 0xABC, while 100000000 is one past 32 bits and gives nothing.
TEST(OtaPack, ManifestCheckValueTexts) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"0xABC", 0xABC}, {"abc", 0xABC}, {"+ABC", 0xABC}, {"0x0xabc", 0xABC}, {"0XABC", std::nullopt},
      {"", std::nullopt}, {"0x", std::nullopt}, {"+", std::nullopt}, {"ffffffff", 0xFFFFFFFFu},
      {"100000000", std::nullopt}, {"000000000abc", 0xABC}, {"-1", std::nullopt}, {"0x+1", 1}, {"1 ", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(read_manifest_crc(text), value) << text;
}

// ---- damaged images ---------------------------------------------------------------

// The check value an independent program computes over the first `length` bytes of a file.
std::uint32_t python_crc32(const std::string& path, std::size_t length) {
  const std::string command = "python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], \"rb\").read()[:" +
                              std::to_string(length) + "]))' " + path;
  FILE* out = popen(command.c_str(), "r");
  EXPECT_NE(out, nullptr);
  char line[32] = {};
  EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(pclose(out), 0);
  return std::uint32_t(std::stoul(line));
}

TEST(OtaDamagedImage, OneFlippedByteInTheBodyOrTheFooterIsRefusedInEveryForm) {
  TempDir dir;
  const Bytes app = app_image(9000, 0, 3);
  const Bytes bl = bootloader_image(1000);
  const std::string appCrcError = "固件镜像 CRC 校验失败";
  const std::string blCrcError = "Bootloader 镜像 CRC 无效或缺少尾部 CRC 信息";
  struct Case {
    const char* what;
    const Bytes* image;
    // An offset into the image before packing. The footer of the application is at 9000 to 9003
    // and that of the bootloader at 1000 to 1003, so the rows hit body and footer of both.
    std::size_t at;
    const char* name;  // .bin / .bl.bin: the raw image; .ota / .bl.ota: a legacy package of it
    std::string error;
  };
  const std::vector<Case> cases = {
      {"app body, raw", &app, 100, "fw.bin", appCrcError},
      {"app footer, raw", &app, 9001, "fw.bin", appCrcError},
      {"app body, package", &app, 8999, "fw.ota", appCrcError},
      {"app footer, package", &app, 9003, "fw.ota", appCrcError},
      {"bootloader body, raw", &bl, 0, "raw.bl.ota", blCrcError},
      {"bootloader footer, raw", &bl, 1002, "raw.bl.ota", blCrcError},
      {"bootloader body, package", &bl, 500, "node.bl.ota", blCrcError},
      {"bootloader footer, package", &bl, 1003, "node.bl.ota", blCrcError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = *c.image;
    damaged[c.at] ^= 0x01;
    const std::string name = c.name;
    // raw.bl.ota is a bare image under a package name: the name only sets the target, and the
    // content decides that it is raw.
    const bool packaged = name == "fw.ota" || name == "node.bl.ota";
    // The byte is flipped before packing, so decompressing and deciphering succeed and the CRC of
    // the image is the one check left to catch it.
    const Bytes input = packaged ? legacy_package(damaged, "lzma", dir) : damaged;
    const CommandResult out = parse_bytes(input, name);
    ASSERT_TRUE(out.ok) << out.error;
    const Json& ins = out.value["images"][0]["inspection"];
    EXPECT_EQ(ins["input_kind"], packaged ? "legacy_package" : "raw_image");
    EXPECT_FALSE(ins["valid"].get<bool>());
    EXPECT_EQ(ins["error_message"].get<std::string>().rfind(c.error, 0), 0u) << ins["error_message"];
    EXPECT_TRUE(ins["image_crc"].is_null());
  }
  // The refusal names both values, so a support call can tell a damaged file from a wrong one.
  Bytes damaged = app;
  damaged[100] ^= 0x01;
  const auto r = inspect_ota_image("raw_image", damaged.size(), "app", damaged);
  char expected[128];
  std::snprintf(expected, sizeof expected, "固件镜像 CRC 校验失败：尾部记录 0x%08X，按内容计算为 0x%08X",
                crc32_of(ByteView(app.data(), 9000)), crc32_of(ByteView(damaged.data(), 9000)));
  EXPECT_EQ(r.error_message, expected);
}

TEST(OtaDamagedImage, ADamagedImageInsideAnOtapackRefusesThePackage) {
  TempDir dir;
  const auto& p = pack();
  Bytes app = p.app;
  app[4000] ^= 0x80;
  // The manifest repeats the damaged footer, so only the content check can catch it.
  const std::string manifest = manifest_json("app.ota", 9000, hex8(crc32_of(ByteView(p.app.data(), 9000))),
                                             "boot/bl.ota", 1000, hex8(crc32_of(ByteView(p.bl.data(), 1000))));
  const Bytes zip = hand_zip(
      {{"manifest.json", text_bytes(manifest)}, {"app.ota", legacy_package(app, "lzma", dir)}, {"boot/bl.ota", p.blPkg}});
  const auto out = parse_ota_package(zip, "x.otapack", std::nullopt);
  // A single file with such damage is answered with valid false; inside an otapack one bad image
  // refuses the whole package.
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("otapack app 镜像无效: 固件镜像 CRC 校验失败", 0), 0u) << out.error();
}

TEST(OtaDamagedImage, TheCheckValueAnsweredIsTheOneAnIndependentProgramComputes) {
  TempDir dir;
  const auto& p = pack();
  write_file(dir.at("app.bin"), p.app);
  write_file(dir.at("bl.bin"), p.bl);
  // Other tests compare with crc32_of, which the fixtures use as well, so a mistake in it could
  // cancel out. These values come from zlib by way of Python instead.
  const std::uint32_t appCrc = python_crc32(dir.at("app.bin"), 9000);
  const std::uint32_t blCrc = python_crc32(dir.at("bl.bin"), 1000);
  const Json single = call("parse_ota_v1_file", {{"path", dir.at("app.bin")}}).value;
  EXPECT_EQ(single["images"][0]["inspection"]["image_crc"], appCrc);
  // The manifest carries Python's values too, so accepting the package already needs the reader's
  // own CRC to agree with them.
  const std::string manifest = manifest_json("app.ota", 9000, hex8(appCrc), "boot/bl.ota", 1000, hex8(blCrc));
  const Bytes zip =
      hand_zip({{"manifest.json", text_bytes(manifest)}, {"app.ota", p.appPkg}, {"boot/bl.ota", p.blPkg}});
  const auto out = parse_ota_package(zip, "x.otapack", std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value()["images"][0]["inspection"]["image_crc"], appCrc);
  EXPECT_EQ(out.value()["images"][1]["inspection"]["image_crc"], blCrc);
}

// ---- the module's records ------------------------------------------------------------

TEST(OtaRecords, PartialObjectsKeepTheDefaultsAndStatusesTravelByName) {
  // Only isrun, one member of param, path and status are given; the others must keep their
  // defaults, also inside the nested param, where crc stays 0 beside a given len.
  const auto state = Json::parse(R"({"isrun":true,"param":{"len":8200},"path":"fw.ota","status":3})").get<OtaState>();
  EXPECT_TRUE(state.isrun);
  EXPECT_FALSE(state.isbusy);
  EXPECT_EQ(state.param.len, 8200);
  EXPECT_EQ(state.param.crc, 0);
  EXPECT_FALSE(state.param.clear);
  EXPECT_EQ(state.path, "fw.ota");
  EXPECT_EQ(state.status, 3);
  EXPECT_TRUE(state.data.empty());
  const Json back = state;
  std::vector<std::string> keys;
  for (auto it = back.begin(); it != back.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"isbusy", "isrun", "device", "param", "data", "cache", "sector_index",
                                            "pkg_index", "path", "status", "progress", "total_blocks",
                                            "error_message"}));
  const auto progress = Json::parse(R"({"current_block":4,"total_blocks":60})").get<OtaProgress>();
  EXPECT_EQ(progress.current_block, 4);
  EXPECT_EQ(progress.error_message, "");
  // The numbers are kept as floating point, so the 4 that came in goes out as 4.0; the same holds
  // for param below.
  EXPECT_EQ(Json(progress).dump(),
            R"({"status":0.0,"progress":0.0,"current_block":4.0,"total_blocks":60.0,"error_message":""})");
  EXPECT_EQ(Json(state.param).dump(), R"({"len":8200.0,"crc":0.0,"key":0.0,"clear":false})");
  // The status travels by its name; one that is not known throws instead of turning into a default
  // value.
  EXPECT_EQ(Json(OtaStatus::WaitingFlash), "WaitingFlash");
  EXPECT_EQ(Json("LatestVersion").get<OtaStatus>(), OtaStatus::LatestVersion);
  EXPECT_THROW((void)Json("Done").get<OtaStatus>(), Json::exception);
  const auto empty = Json::object().get<OtaV1PackageParseResult>();
  EXPECT_FALSE(empty.valid);
  EXPECT_FALSE(empty.image_size.has_value());
  EXPECT_EQ(empty.size_field_offset, 0u);
  // An answered inspection reads back as the record it came from.
  const auto inspected = inspect_ota_image("raw_image", 9004, "app", pack().app);
  const auto again = Json(inspected).get<OtaV1PackageParseResult>();
  EXPECT_EQ(again.image_crc, inspected.image_crc);
  EXPECT_EQ(again.decoded_bytes, inspected.decoded_bytes);
  EXPECT_EQ(again.size_field_offset, 8192u);
}

// ---- hostile input ---------------------------------------------------------------

TEST(OtaHostileInput, BombsAreRefusedQuicklyWithBoundedMemory) {
  TempDir dir;
  // 128 MiB of zeros in an LZMA-alone stream that declares its size, and the
  // same as an XZ stream: some 20 KiB on disk each.
  run("head -c 134217728 /dev/zero | xz --format=lzma -1 -c > " + dir.at("bomb.lzma"));
  run("head -c 134217728 /dev/zero | xz --format=xz -1 -c > " + dir.at("bomb.xz"));
  const Bytes lzmaBomb = read_file(dir.at("bomb.lzma"));
  const Bytes xzBomb = read_file(dir.at("bomb.xz"));
  // Makes sure the bombs lie well below the file cap of 4194304 bytes, so it is the limit of
  // 1048576 decoded bytes that has to stop them; their 134217728 bytes are 128 times that.
  ASSERT_LT(lzmaBomb.size(), 200000u);
  // A header asking for a 1.5 GiB dictionary.
  Bytes hugeDictionary = lzmaBomb;
  // The dictionary size sits right behind the properties byte. The refusal has to come from the
  // header, since a decoder that believed it could set aside that much memory.
  put_le32(hugeDictionary, 1, 0x60000000);
  // 100,000 empty entries; an archive inside an archive.
  std::vector<ZipEntry> many;
  // With 30 bytes of header and up to five digits of name per entry the archive takes 3488890
  // bytes, still under the file cap, so the limit of 64 entries is what refuses it.
  for (int i = 0; i < 100000; ++i) many.push_back({std::to_string(i), {}});
  const Bytes manyEntries = hand_zip(many);
  const Bytes nested = hand_zip({{"manifest.json", text_bytes(good_manifest())},
                                 {"app.ota", hand_zip({{"inner.ota", pack().appPkg}})},
                                 {"boot/bl.ota", pack().blPkg}});
  const Bytes bombInPack = hand_zip(
      {{"manifest.json", text_bytes(good_manifest())}, {"app.ota", lzmaBomb}, {"boot/bl.ota", pack().blPkg}});

  struct Case {
    const char* what;
    const Bytes* bytes;
    const char* name;
    std::string error;  // empty: a "single" answer whose image carries the size text; "raw": taken as a raw image
  };
  // The same bomb has two outcomes: as a single file it is answered as an invalid legacy package,
  // and inside an otapack it refuses the whole package, naming the payload.
  const std::vector<Case> cases = {
      {"lzma bomb as a single file", &lzmaBomb, "x.ota", ""},
      {"xz bomb as a single file", &xzBomb, "x.ota", ""},
      {"huge dictionary as a single file", &hugeDictionary, "x.ota", "固件包已损坏，压缩头无效: x.ota"},
      {"lzma bomb inside a package", &bombInPack, "x.otapack", "otapack 载荷解压后超过 1048576 字节的上限: app.ota"},
      {"100,000 entries", &manyEntries, "x.otapack", "otapack ZIP 条目过多，超过 64 个的上限"},
      {"nested archive", &nested, "x.otapack", "otapack 载荷无法解包: app.ota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const auto out = parse_ota_package(*c.bytes, c.name, std::nullopt);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (c.error == "raw") {
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out.value()["images"][0]["inspection"]["input_kind"], "raw_image");
    } else if (c.error.empty()) {
      ASSERT_TRUE(out.ok());
      const Json& ins = out.value()["images"][0]["inspection"];
      EXPECT_EQ(ins["input_kind"], "legacy_package");
      EXPECT_FALSE(ins["valid"].get<bool>());
      EXPECT_EQ(ins["error_message"], "固件载荷解压后超过 1048576 字节的上限");
      EXPECT_TRUE(ins["decoded_bytes"].empty());
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), c.error);
    }
    // Time is printed, not judged: the memory bound below is what a bomb must not break.
    std::printf("[ bomb     ] %-34s refused in %4lld ms, peak RSS %ld MiB\n", c.what, static_cast<long long>(ms),
                peak_rss_kib() / 1024);
  }
  // The whole test process, fixtures included, stays far below the bombs' 128 MiB.
  EXPECT_LT(peak_rss_kib(), 100 * 1024);
}

TEST(OtaCommands, FilesAreReadWithinTheCap) {
  TempDir dir;
  write_file(dir.at("empty.bin"), {});
  write_file(dir.at("small.bin"), {1, 2, 3});
  write_file(dir.at("huge.bin"), Bytes(kMaxPackageFileSize + 1, 0));
  // A FIFO that no one writes: opening it for reading would wait for ever.
  ASSERT_EQ(mkfifo(dir.at("fifo.ota").c_str(), 0600), 0);
  struct Case {
    const char* command;
    std::string path;
    bool ok;
    std::string error;
  };
  // These calls use the handle that grants every file, so the errors come from reading and not
  // from the grant. dir.at with an empty name is the directory itself. /dev/zero has no end and,
  // like the FIFO, has to be refused for its kind.
  const std::vector<Case> cases = {
      {"read_ota_package_bytes", dir.at("missing.ota"), false, "Failed to read OTA file: No such file or directory"},
      {"parse_ota_v1_file", dir.at("missing.ota"), false, "Failed to read OTA file: No such file or directory"},
      {"read_ota_package_bytes", dir.at(""), false, "Failed to read OTA file: Is a directory"},
      {"read_ota_package_bytes", dir.at("huge.bin"), false, "Failed to read OTA file: file larger than 4194304 bytes"},
      {"parse_ota_v1_file", dir.at("huge.bin"), false, "Failed to read OTA file: file larger than 4194304 bytes"},
      {"read_ota_package_bytes", dir.at("empty.bin"), true, ""},
      {"parse_ota_v1_file", dir.at("fifo.ota"), false, "Failed to read OTA file: not a regular file"},
      {"read_ota_package_bytes", dir.at("fifo.ota"), false, "Failed to read OTA file: not a regular file"},
      {"parse_ota_v1_file", "/dev/zero", false, "Failed to read OTA file: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.path);
    const CommandResult out = call(c.command, {{"path", c.path}});
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.error, c.error);
  }
  EXPECT_EQ(call("read_ota_package_bytes", {{"path", dir.at("empty.bin")}}).value, Json::array());
  EXPECT_EQ(call("read_ota_package_bytes", {{"path", dir.at("small.bin")}}).value, Json::array({1, 2, 3}));
  // The same cap holds for bytes the page hands over.
  EXPECT_EQ(parse_ota_package(Bytes(kMaxPackageFileSize + 1, 0), "a.bin", std::nullopt).error(),
            "固件文件过大，超过 4194304 字节的上限");
}

// The commands that read a firmware file by path read only a file the page
// was handed by a file dialog (or one of the application's folders, which
// the real shell adds): a chosen file is read, also through the link it was
// chosen as; any other path, a link out of a chosen folder and a relative or
// ".." path are refused with browser access's own texts before anything is read.
TEST(OtaCommands, OnlyAChosenFileIsRead) {
  TempDir dir;
  write_file(dir.at("chosen.bin"), {1, 2, 3});
  write_file(dir.at("other.bin"), {4, 5, 6});
  fs::create_symlink(dir.at("chosen.bin"), dir.at("link-to-chosen.bin"));
  fs::create_symlink("/etc/passwd", dir.at("link-to-passwd.bin"));
  PageFiles page({fs::path(dir.at("chosen.bin"))});
  struct Case {
    std::string path;
    std::string error;  // empty: read
  };
  const std::string notChosen = "Select the file in the file dialog first";
  // A path must be absolute and free of .. parts: sub/../chosen.bin is refused as invalid although
  // it comes down to the chosen file. missing.bin gets the same text as a file that was not
  // chosen, so the page cannot learn from it whether a file exists.
  const std::vector<Case> cases = {
      {dir.at("chosen.bin"), ""},
      {dir.at("link-to-chosen.bin"), ""},
      {dir.at("other.bin"), notChosen},
      {dir.at("link-to-passwd.bin"), notChosen},
      {"/etc/passwd", notChosen},
      {dir.at("missing.bin"), notChosen},
      {"../../../../../etc/passwd", "Invalid file path"},
      {dir.at("sub/../chosen.bin"), "Invalid file path"},
      {"chosen.bin", "Invalid file path"},
  };
  for (const char* command : {"read_ota_package_bytes", "parse_ota_v1_file"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(command + std::string(" ") + c.path);
      const CommandResult out = call(command, {{"path", c.path}}, &page);
      EXPECT_EQ(out.error, c.error);
      EXPECT_EQ(out.ok, c.error.empty());
    }
  }
  EXPECT_EQ(call("read_ota_package_bytes", {{"path", dir.at("link-to-chosen.bin")}}, &page).value, Json::array({1, 2, 3}));
  // Before any file was chosen nothing is read.
  PageFiles nothing{std::set<fs::path>{}};
  EXPECT_EQ(call("read_ota_package_bytes", {{"path", dir.at("chosen.bin")}}, &nothing).error, notChosen);
}
