/*
 * Reads a port out of optional text digit by digit, giving up for the default at the first fault.
 */
#include "desktop/webdriver_port.h"

namespace belvarin::desktop {

std::uint16_t parse_webdriver_port(const std::optional<std::string>& value) {
  if (!value) return kDefaultWebDriverPort;
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultWebDriverPort;
  unsigned long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultWebDriverPort;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Tested per digit, so n peaks at 655359 and cannot overflow.
    if (n > 65535) return kDefaultWebDriverPort;
  }
  return static_cast<std::uint16_t>(n);
}

}  // namespace belvarin::desktop
