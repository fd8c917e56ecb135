// Every file of the front-end build comes back out of the compiled table
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/embedded_assets.h"

namespace fs = std::filesystem;
using namespace belvarin::assets;

TEST(EmbeddedAssets, RoundTripsEveryBuiltFile) {
  const fs::path dist = BELVARIN_WEB_DIST;
  ASSERT_TRUE(fs::is_directory(dist));
  // Counted so that the total below also catches table entries with no built file behind them,
  // which the loop alone cannot see.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are the path below the build folder with forward slashes and a leading one: js/a.js is
    // looked up as /js/a.js.
    const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    const EmbeddedAsset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr) << key;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, ss.str()) << key;
  }
  EXPECT_EQ(files, embeddedAssets().size());
  EXPECT_NE(find_asset("/index.html"), nullptr);
  // Lookups are exact: a shortened name and another letter case both miss.
  EXPECT_EQ(find_asset("/index.htm"), nullptr);
  EXPECT_EQ(find_asset("/Index.html"), nullptr);
}
