#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace belvarin::desktop {

inline constexpr std::uint16_t kDefaultWebDriverPort = 4445;
inline constexpr const char* kWebDriverPortVariable = "BELVARIN_WEBDRIVER_PORT";

// Decimal 0..65535 with an optional leading "+"; anything else (or nothing)
// gives the default port.
std::uint16_t parse_webdriver_port(const std::optional<std::string>& value);

}  // namespace belvarin::desktop
