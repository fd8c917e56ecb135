/*
 * Checks as a table how the port text is read: decimal digits with one optional plus and leading
 * zeros, up to 65535; the other texts tried, and no value, give 4445.
 */
#include <gtest/gtest.h>

#include "desktop/webdriver_port.h"

using belvarin::desktop::parse_webdriver_port;

TEST(WebDriverPort, ParsesDecimalWithOptionalPlusElseDefault) {
  struct Case {
    std::optional<std::string> value;
    int port;
  } cases[] = {
      {"4446", 4446}, {"+4446", 4446}, {"0", 0}, {"65535", 65535}, {"004447", 4447},
      {"08080", 8080}, {"65536", 4445}, {"-1", 4445}, {"abc", 4445}, {"", 4445}, {"+", 4445}, {"++80", 4445},
      {" 80", 4445}, {"80 ", 4445}, {std::nullopt, 4445},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_webdriver_port(c.value), c.port) << c.value.value_or("<unset>");
}
