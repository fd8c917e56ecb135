// The embedded front-end: the generated table against the built folder, and
// how request paths resolve and which media type each answer carries.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "shell/app_context.h"
#include "shell/embedded_assets.h"

namespace fs = std::filesystem;
using namespace belvarin::assets;

namespace {

// The doctype is upper case here and lower case in kWaiting, and both must be recognised as HTML.
// The page bodies differ so that a byte comparison shows which page answered.
const std::string kIndex = "<!DOCTYPE html>\n<html><body>main</body></html>";
const std::string kWaiting = "<!doctype html><html>splash</html>";
// The length is given because the text holds NUL bytes: 8 signature bytes, 4 length bytes and
// "IHDR" make 16. Without it the string would end at the first NUL, after 8 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A small table shaped like the front-end build.
const std::map<std::string, std::string, std::less<>> kFixture = {
    {"/index.html", kIndex},
    {"/waiting.html", kWaiting},
    {"/assets/main-AbCd1234.js", "export const x = 1;"},
    {"/assets/main-AbCd1234.css", "body{margin:0}"},
    {"/sensor-icons/fan.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
    {"/sensor-icons/SOURCES.md", "# Sources\n"},
    {"/icons/info.svg", "<svg/>"},
    {"/device/1.png", kPng},
    {"/device/manifest.json", "{}"},
    {"/docs/index.html", "<html><body>docs</body></html>"},
    {"/assets/font-x.woff2", std::string("wOF2\0\1\0\0", 8)},
    {"/assets/font-y.woff", std::string("wOFF\0\1\0\0", 8)},
    {"/korvanstep/automation.catalog.yaml", "version: 1\n"},
    {"/korvanstep/.gitkeep", "\n"},
    {"/bad.html", std::string("<html>\xff\xfe</html>")},
    {"/a b/ü.txt", "plain"},
};

// Stands in for the embedded table as the source passed to resolve_asset_in. The lookup is exact
// and case-sensitive, and std::less<> in the map lets it search by string_view without building a
// string. A miss is nullopt, which makes the resolver try its next fallback.
std::optional<std::string> fixture(std::string_view key) {
  const auto it = kFixture.find(key);
  if (it == kFixture.end()) return std::nullopt;
  return it->second;
}

// Reads in binary mode so that no line ending is translated before the byte comparison. A file
// that cannot be opened gives an empty string, which then differs from any embedded file that has
// content.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Compares in both directions: each file on disk must be in the table with equal bytes, and the
// equal totals at the end rule out additional table entries.
TEST(EmbeddedAssets, RoundTripsEveryBuiltFile) {
  const fs::path dist = BELVARIN_WEB_DIST;
  ASSERT_TRUE(fs::is_directory(dist));
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Table keys start with "/" and use forward slashes, so the relative path goes through
    // generic_string(), which gives the same key on Windows.
    const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    const auto bytes = find_asset(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, readFile(e.path())) << key;
  }
  EXPECT_EQ(files, embeddedAssets().size());
  // find_asset itself has no fallback: a shortened name, another letter case or a missing leading
  // slash is a miss. Falling back to other files is the work of resolve_asset.
  EXPECT_FALSE(find_asset("/index.htm").has_value());
  EXPECT_FALSE(find_asset("/Index.html").has_value());
  EXPECT_FALSE(find_asset("index.html").has_value());
}

TEST(EmbeddedAssets, AStreamThatDoesNotDecodeCountsAsMissing) {
  // 100000 equal characters shrink to a very small stream, so decompress has to produce far more
  // bytes than it is given.
  const std::string raw(100000, 'x');
  // size goes into the encoder as the capacity of br and comes back as the number of bytes
  // written.
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::string br(size, '\0');
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(br.data())));
  // Cuts off the unused zero bytes. Left in place, they would follow the end of the stream just
  // like the "junk" case below, which must be refused.
  br.resize(size);
  // An empty optional never equals a string, so this line checks both that decoding succeeded and
  // what it gave.
  EXPECT_EQ(decompress(br), raw);
  EXPECT_FALSE(decompress(br.substr(0, br.size() - 1)).has_value());  // truncated
  EXPECT_FALSE(decompress(br + "junk").has_value());                   // not one stream
  EXPECT_FALSE(decompress(std::string("\xff\xff\xff\xff", 4)).has_value());
}

// One request and the answer expected for it. servedKey must be a key of kFixture, because the
// test reads the expected bytes with at(), which throws for an unknown key.
struct Resolution {
  const char* request;
  const char* servedKey;  // whose content is answered
  const char* mimeType;
};

class ResolveAsset : public ::testing::TestWithParam<Resolution> {};

// Comparing the bytes as well as the type is what tells a direct hit from a fallback: many rows
// expect "text/html", but only the content shows whose page it was.
TEST_P(ResolveAsset, AnswersTheFileAndType) {
  const Resolution& r = GetParam();
  auto result = resolve_asset_in(fixture, r.request);
  // The result holds either the asset or an error text. The std::get in the message is evaluated
  // only when the assertion fails.
  ASSERT_TRUE(std::holds_alternative<ResolvedAsset>(result)) << std::get<std::string>(result);
  const auto& asset = std::get<ResolvedAsset>(result);
  EXPECT_EQ(asset.bytes, kFixture.at(r.servedKey)) << r.request;
  EXPECT_EQ(asset.mimeType, r.mimeType) << r.request;
  // The fixture source supplies file bytes and nothing else, and no content security policy may
  // appear in the answer.
  EXPECT_FALSE(asset.csp.has_value());
}

// Paths are decoded and tidied before the lookup: "%2D" becomes "-", a backslash becomes "/", and
// empty or "." segments vanish. If the exact key is absent, the path with ".html" and with
// "/index.html" is tried, and at last the main page, so "/docs" gives "/docs/index.html" while
// "/home" gives "/index.html". The fonts get their type from their first four bytes, since their
// endings alone would give "text/html", as the MediaType rows show.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ResolveAsset,
    ::testing::Values(
        Resolution{"", "/index.html", "text/html"},                    // the origin itself
        Resolution{"/", "/index.html", "text/html"},
        Resolution{"/home", "/index.html", "text/html"},               // client-side routes
        Resolution{"/desktop/serial-config", "/index.html", "text/html"},
        Resolution{"/desktop/serial-config/", "/index.html", "text/html"},
        Resolution{"/waiting", "/waiting.html", "text/html"},          // the ".html" fallback
        Resolution{"/docs", "/docs/index.html", "text/html"},          // the "/index.html" fallback
        Resolution{"/docs/", "/docs/index.html", "text/html"},
        Resolution{"/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js", "text/javascript"},
        Resolution{"/assets/main-AbCd1234.css", "/assets/main-AbCd1234.css", "text/css"},
        Resolution{"/assets/missing.js", "/index.html", "text/html"},  // sniffed as HTML, refused as a module
        Resolution{"/sensor%2Dicons/fan.svg", "/sensor-icons/fan.svg", "image/svg+xml"},
        Resolution{"/icons//info.svg", "/icons/info.svg", "image/svg+xml"},
        Resolution{"/icons/./info.svg", "/icons/info.svg", "image/svg+xml"},
        Resolution{"/icons\\info.svg", "/icons/info.svg", "image/svg+xml"},
        Resolution{"/icons/../index.html", "/index.html", "text/html"},  // ".." is never resolved upwards
        Resolution{"/Index.html", "/index.html", "text/html"},           // only through the last fallback
        Resolution{"/ASSETS/main-AbCd1234.js", "/index.html", "text/html"},
        Resolution{"/sensor-icons/SOURCES.md", "/sensor-icons/SOURCES.md", "text/html"},
        Resolution{"/device/1.png", "/device/1.png", "image/png"},      // by signature
        Resolution{"/device/manifest.json", "/device/manifest.json", "application/json"},
        Resolution{"/assets/font-x.woff2", "/assets/font-x.woff2", "application/font-woff"},
        Resolution{"/assets/font-y.woff", "/assets/font-y.woff", "application/font-woff"},
        Resolution{"/korvanstep/automation.catalog.yaml", "/korvanstep/automation.catalog.yaml", "text/html"},
        Resolution{"/korvanstep/.gitkeep", "/korvanstep/.gitkeep", "text/html"},
        Resolution{"/a%20b/%C3%BC.txt", "/a b/ü.txt", "text/plain"}));

TEST(ResolveAssetText, PagesBecomeUtf8AndEveryMissIsLogged) {
  // Neither 0xFF nor 0xFE can occur in UTF-8, and each is replaced on its own by the three bytes
  // of U+FFFD. The 15 bytes of the page therefore become 19.
  auto result = resolve_asset_in(fixture, "/bad.html");
  ASSERT_TRUE(std::holds_alternative<ResolvedAsset>(result));
  EXPECT_EQ(std::get<ResolvedAsset>(result).bytes, "<html>\xEF\xBF\xBD\xEF\xBF\xBD</html>");

  // "/nowhere" misses three times, as itself, with ".html" and with "/index.html", before the main
  // page answers. The misses are logged as ordinary records, not errors, because the request still
  // got a page.
  std::vector<std::pair<bool, std::string>> records;
  resolve_asset_in(fixture, "/nowhere", [&](bool error, const std::string& m) { records.emplace_back(error, m); });
  ASSERT_EQ(records.size(), 3u);
  for (const auto& [error, message] : records) EXPECT_FALSE(error) << message;
}

TEST(ResolveAssetText, FailsOnlyWhenTheMainPageIsMissingToo) {
  // A source without any file, so that even the last fallback to the main page fails.
  const AssetSource empty = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // Becomes true only if an error record carries exactly this text, and a later error with other
  // words would set it back to false.
  bool loggedError = false;
  auto result = resolve_asset_in(empty, "/assets/x.js", [&](bool error, const std::string& m) {
    if (error) loggedError = (m == "asset not found: assets/x.js");
  });
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  // The message names the path that was asked for, without its leading slash, and not the main
  // page that was tried last.
  EXPECT_EQ(std::get<std::string>(result), "asset not found: assets/x.js");
  EXPECT_TRUE(loggedError);
  // An empty request stands for the main page, so that is the name reported.
  EXPECT_EQ(std::get<std::string>(resolve_asset_in(empty, "")), "asset not found: index.html");
  // Percent-decoding happens before the path is reported; bad UTF-8 becomes U+FFFD.
  EXPECT_EQ(std::get<std::string>(resolve_asset_in(empty, "/%E4%B8%AD%ff")), "asset not found: \xE4\xB8\xAD\xEF\xBF\xBD");
}

// The same resolution over the real embedded table instead of the fixture: "/" must reach the main
// page and "/waiting" must find its page through the ".html" fallback.
TEST(ResolveAssetText, TheBuiltTableServesItsPages) {
  auto root = resolve_asset("/");
  ASSERT_TRUE(std::holds_alternative<ResolvedAsset>(root));
  EXPECT_EQ(std::get<ResolvedAsset>(root).bytes, *find_asset("/index.html"));
  EXPECT_EQ(std::get<ResolvedAsset>(root).mimeType, "text/html");
  auto waiting = resolve_asset("/waiting");
  ASSERT_TRUE(std::holds_alternative<ResolvedAsset>(waiting));
  EXPECT_EQ(std::get<ResolvedAsset>(waiting).bytes, *find_asset("/waiting.html"));
}

// content is a std::string, not a char pointer, so that a row can hold NUL bytes such as those in
// kPng.
struct TypeCase {
  const char* path;
  std::string content;
  const char* mimeType;
};

class MediaType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MediaType, SignatureThenEnding) {
  const TypeCase& c = GetParam();
  EXPECT_EQ(media_type(c.path, c.content), c.mimeType) << c.path;
}

// Leading blanks and letter case do not matter when a tag is sniffed, so "  \n\t<HTML>" is HTML.
// "<bold>" is not, because the "<b" is followed by "o", and neither is "<html", where nothing
// follows the name. When no signature fits, the ending decides, and an ending missing from the
// table, including "JS" in capitals, gives "text/html".
INSTANTIATE_TEST_SUITE_P(
    Rules, MediaType,
    ::testing::Values(
        // Signatures win over the ending...
        TypeCase{"picture.js", kPng, "image/png"}, TypeCase{"x.bin", "GIF89a....", "image/gif"},
        TypeCase{"x.txt", "\xff\xd8\xff\xe0", "image/jpeg"}, TypeCase{"x.json", "PK\x03\x04rest", "application/zip"},
        TypeCase{"a.css", "  \n\t<HTML>", "text/html"}, TypeCase{"a.js", "<!-- note -->", "text/html"},
        TypeCase{"a.js", "<p>hi", "text/html"}, TypeCase{"a.js", "<b>", "text/html"},
        // ...but only a whole tag name followed by a blank or ">" is HTML
        TypeCase{"a.js", "<bold>", "text/javascript"}, TypeCase{"a.js", "<html", "text/javascript"},
        TypeCase{"a.css", "<!DOCTYPE svg>", "text/css"},
        // SVG files are never sniffed.
        TypeCase{"icon.svg", "<html> ", "image/svg+xml"},
        // The ending table, compared exactly.
        TypeCase{"a.mjs", "x", "text/javascript"}, TypeCase{"a.less", "x", "text/css"},
        TypeCase{"a.sass", "x", "text/css"}, TypeCase{"a.styl", "x", "text/css"},
        TypeCase{"a.csv", "x", "text/csv"}, TypeCase{"a.ico", "x", "image/vnd.microsoft.icon"},
        TypeCase{"a.jsonld", "x", "application/ld+json"}, TypeCase{"a.mp4", "x", "video/mp4"},
        TypeCase{"a.rtf", "x", "application/rtf"}, TypeCase{"a.bin", "x", "application/octet-stream"},
        TypeCase{"a.txt", "x", "text/plain"}, TypeCase{"a.JS", "x", "text/html"},
        TypeCase{"a.md", "x", "text/html"}, TypeCase{"a.sha256", "x", "text/html"},
        TypeCase{"js", "x", "text/javascript"},  // a path without a dot is its own ending
        TypeCase{"a.woff2", "x", "text/html"}));

// The built table against the list of files the front-end promises: every named
// file is there under its own key (no fallback) and answers with its media type.
TEST(EmbeddedAssets, TheBuiltTableHoldsEveryNamedFile) {
  // Types are listed as the resolver answers them: a file with an unlisted ending, such as
  // SOURCES.md, is expected as "text/html".
  std::vector<std::pair<std::string, std::string>> named = {
      {"/index.html", "text/html"},           {"/waiting.html", "text/html"},
      {"/browser.html", "text/html"},         {"/privacy-policy.html", "text/html"},
      {"/app-icon.png", "image/png"},         {"/app-icon-nbg.png", "image/png"},
      {"/app-icon-circle.png", "image/png"},  {"/device/manifest.json", "application/json"},
      {"/device/device.png", "image/png"},    {"/device/pc.png", "image/png"},
      {"/sensor-icons/SOURCES.md", "text/html"},
  };
  for (const char* name : {"channel", "check_in_out", "clean", "close", "device", "drone", "edit", "freq",
                           "maximize_macos", "number-square-one", "number-square-two", "number-square-three",
                           "paste", "sss", "trash", "version"})
    named.emplace_back(std::string("/") + name + ".svg", "image/svg+xml");
  for (const char* name :
       {"account_circle", "bedtime", "bluetooth", "chevron_right", "code", "content_copy", "extension", "group",
        "info", "lorawan", "lorawan-signal-1", "lorawan-signal-2", "lorawan-signal-3", "lorawan-signal-off", "public",
        "settings_remote", "sidebar-right", "signal_cellular_alt", "signal_cellular_alt_1_bar",
        "signal_cellular_alt_2_bar", "timer", "vpn_key"})
    named.emplace_back(std::string("/icons/") + name + ".svg", "image/svg+xml");
  for (int n : {1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 14, 16, 17, 18, 19, 23, 24, 48, 50, 52, 54})
    named.emplace_back("/device/" + std::to_string(n) + ".png", "image/png");
  for (const char* name : {"alarm", "chlorine", "co2", "distance", "door-closed", "door-open", "fan", "gas", "gauge",
                           "help", "humidity", "illuminance", "motion-alarm", "motion-normal", "particles", "ph",
                           "preview", "pressure", "smoke-alarm", "smoke-normal", "sos", "switch-off", "switch-on",
                           "temperature", "water-leak-alarm", "water-leak-normal"})
    named.emplace_back(std::string("/sensor-icons/") + name + ".svg", "image/svg+xml");
  for (const char* name : {"automation.manifest.json", "automation.manifest.sha256", "automation.catalog.yaml",
                           "automation.catalog.sha256", "automation.catalog.lock", "automation.catalog.report.json",
                           "parameter-manifest.json", "parameter-manifest.sha256", "protocol/quorvanta-terminal-v1.json",
                           "protocol/quorvanta-terminal-v1.mjs", ".gitkeep"}) {
    const std::string key = std::string("/korvanstep/") + name;
    // Takes the text after the last dot, so "automation.catalog.report.json" gives "json" and
    // ".gitkeep" gives "gitkeep", which falls to "text/html" below.
    const std::string ending = key.substr(key.rfind('.') + 1);
    named.emplace_back(key, ending == "json" ? "application/json" : ending == "mjs" ? "text/javascript" : "text/html");
  }

  for (const auto& [key, type] : named) {
    // This has to come before resolve_asset. A missing page would otherwise be answered by the
    // main page as "text/html", and the type check alone would not notice.
    ASSERT_TRUE(find_asset(key).has_value()) << key << " is missing";
    const auto answer = resolve_asset(key);
    ASSERT_TRUE(std::holds_alternative<ResolvedAsset>(answer)) << key;
    EXPECT_EQ(std::get<ResolvedAsset>(answer).mimeType, type) << key;
  }

  // Folder by folder, nothing more than named; under /assets the boot modules,
  // style sheets and exactly one icon font of each kind.
  std::map<std::string, int> perFolder;
  // Counts the endings under "/assets" only. The fonts are pinned to one of each kind, while the
  // number of scripts and style sheets is left open.
  std::map<std::string, int> assetKinds;
  for (const auto& entry : embeddedAssets()) {
    const std::string key = entry.path;
    // The search starts at 1 to pass the leading slash. "/icons/info.svg" gives "/icons" and
    // "/index.html" has no further slash and gives "/". Deeper folders count towards the first
    // one, so "/korvanstep/protocol/..." is part of "/korvanstep".
    const auto slash = key.find('/', 1);
    const std::string folder = slash == std::string::npos ? "/" : key.substr(0, slash);
    ++perFolder[folder];
    if (folder == "/assets") {
      const std::string ending = key.substr(key.rfind('.') + 1);
      ++assetKinds[ending];
      const auto answer = resolve_asset(key);
      ASSERT_TRUE(std::holds_alternative<ResolvedAsset>(answer)) << key;
      const std::string type = std::get<ResolvedAsset>(answer).mimeType;
      // A script or style sheet that fell back to the main page would carry "text/html" and fail
      // here. Any other ending under "/assets" has to be a font.
      if (ending == "js") EXPECT_EQ(type, "text/javascript") << key;
      else if (ending == "css") EXPECT_EQ(type, "text/css") << key;
      else EXPECT_EQ(type, "application/font-woff") << key;
    }
  }
  EXPECT_EQ(perFolder["/"], 26);
  // Adding or removing a front-end file means changing these totals together with the names above.
  // For "/device" they are 21 numbered pictures, two named ones and the manifest, 24 in all.
  EXPECT_EQ(perFolder["/icons"], 22);
  EXPECT_EQ(perFolder["/device"], 24);
  EXPECT_EQ(perFolder["/sensor-icons"], 27);
  EXPECT_EQ(perFolder["/korvanstep"], 11);
  EXPECT_EQ(assetKinds["woff"], 1);
  EXPECT_EQ(assetKinds["woff2"], 1);
  // operator[] adds a missing folder with a count of 0, but such a folder has already failed its
  // own check above. The six are the five counted folders and "/assets".
  EXPECT_EQ(perFolder.size(), 6u);
  // The part of the file name between the prefix and ".js" is left open, so only the two ends are
  // compared.
  const auto hasModule = [](std::string_view prefix) {
    for (const auto& entry : embeddedAssets())
      if (std::string_view(entry.path).starts_with(prefix) && std::string_view(entry.path).ends_with(".js")) return true;
    return false;
  };
  EXPECT_TRUE(hasModule("/assets/main-"));
  EXPECT_TRUE(hasModule("/assets/browser-"));
}

// The taskbar icon both windows carry: the application picture at 32 x 32, as
// raw RGBA rows, and a drawing rather than one flat colour.
TEST(EmbeddedAssets, TheWindowIconIsTheApplicationPictureAt32Pixels) {
  const auto ctx = belvarin::shell::build_app_context(embeddedAssets());
  // Size and byte count are asserted, not just expected, because the pixel reads below index into
  // the buffer: 32 * 32 pixels of 4 bytes are 4096.
  ASSERT_EQ(ctx.icon.width, 32);
  ASSERT_EQ(ctx.icon.height, 32);
  ASSERT_EQ(ctx.icon.rgba.size(), 4096u);
  std::set<std::uint32_t> colours;
  // Steps one pixel at a time and packs its four bytes into one number. memcpy avoids reading
  // bytes through a misaligned integer pointer, and the byte order is irrelevant because only
  // distinct values are counted.
  for (std::size_t i = 0; i < ctx.icon.rgba.size(); i += 4) {
    std::uint32_t c = 0;
    std::memcpy(&c, ctx.icon.rgba.data() + i, 4);
    colours.insert(c);
  }
  EXPECT_GT(colours.size(), 16u);
  // Rounded corners: the corner pixel is transparent, the centre opaque.
  EXPECT_EQ(ctx.icon.rgba[3], 0);
  // Row 16, column 16 is pixel 528, whose alpha is its fourth byte, at 528 * 4 + 3 = 2115.
  EXPECT_EQ(ctx.icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}
