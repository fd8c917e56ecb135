/*
 * Checks read_outside_json against the library's own parser and against fixed expectations. A JSON
 * text goes in, and the tests look at the dumped result, at the paths and keys handed to the
 * repeated-key callback, or at the start of the error. Dumps are compared as text, so a different
 * key order fails even where the values agree. The helper wide() supplies the objects with many
 * keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace belvarin {
namespace {

// wide(2) gives {"k0":0,"k1":1}; the ternary leaves out the comma before key 0, and zero keys give
// {}.
std::string wide(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

TEST(OutsideJson, BuildsWhatTheLibrarysReaderBuildsInTheSameOrder) {
  const std::vector<std::string> documents = {
      R"({"z":1,"a":[true,null,{"y":"text","b":-2,"c":18446744073709551615}],"m":1.5e3})",
      R"([[],{},"",0,{"nested":{"deeper":[{"x":[1,2,3]}]}}])",
      R"("just a string")",
      R"({"\u00e9":"\ud83d\ude00","a\"b":"c"})",
      wide(2000),
  };
  for (const auto& text : documents) {
    const auto read = read_outside_json(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->dump(), Json::parse(text).dump()) << text.substr(0, 60);
  }
}

TEST(OutsideJson, ARepeatedKeyIsToldWithItsObjectAndKeepsItsFirstPlace) {
  std::vector<std::pair<JsonPath, std::string>> told;
  const auto read = read_outside_json(R"({"a":1,"b":{"x":[{"k":1,"k":2}]},"a":3})",
                                      [&](const JsonPath& at, const std::string& key) {
                                        // Repeats are told in text order: the inner "k" comes
                                        // first because the second "a" stands at the very end. The
                                        // path leads to the object that holds the key, so for the
                                        // root it is empty.
                                        told.emplace_back(at, key);
                                        return true;
                                      });
  ASSERT_TRUE(read.ok()) << read.error();
  // The last value, in the place of the first, as the library's reader keeps it.
  EXPECT_EQ(read->dump(), R"({"a":3,"b":{"x":[{"k":2}]}})");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first, (JsonPath{std::string("b"), std::string("x"), std::size_t{0}}));
  EXPECT_EQ(told[0].second, "k");
  EXPECT_TRUE(told[1].first.empty());
  EXPECT_EQ(told[1].second, "a");

  const auto refused = read_outside_json(R"({"a":{"b":1,"b":2}})", refuse_repeated_key);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "duplicate field `b`");
  // The default reader keeps the last value.
  EXPECT_EQ(parse_json_or_discarded(R"({"b":1,"b":2})"), Json({{"b", 2}}));
}

TEST(OutsideJson, RefusesMalformedAndTooDeepTextWithAReason) {
  struct Case {
    std::string text;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"{\"a\":", "[json.exception.parse_error.101]"},
      {"[1] trailing", "[json.exception.parse_error.101]"},
      {"", "[json.exception.parse_error.101]"},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), json_too_deep_text()},
      // Refused at the first level past the bound, before the rest is read.
      {std::string(1'000'000, '['), json_too_deep_text()},
  };
  for (const auto& c : cases) {
    const auto read = read_outside_json(c.text);
    ASSERT_FALSE(read.ok()) << c.text.substr(0, 20);
    // rfind from position 0 can match only at the start, so a result of 0 means the error begins
    // with the expected text; what follows it is left open.
    EXPECT_EQ(read.error().rfind(c.starts, 0), 0u) << read.error();
  }
  // Exactly kMaxJsonDepth nested arrays still pass; the case above with one level more is refused.
  EXPECT_TRUE(read_outside_json(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')).ok());
  EXPECT_TRUE(parse_json_or_discarded("{").is_discarded());
}

TEST(OutsideJson, AHundredThousandKeysAreReadWithEveryKeyInOrder) {
  // The library's own reader takes about forty seconds over this; bench/json_bench prints both.
  const auto read = read_outside_json(wide(100'000));
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 100'000u);
  std::size_t i = 0;
  for (const auto& [key, value] : read->items()) {
    ASSERT_EQ(key, "k" + std::to_string(i));
    ASSERT_EQ(value, i);
    ++i;
  }
}

}  // namespace
}  // namespace belvarin
