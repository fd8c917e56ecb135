#pragma once
// Serial declarations shared with the front-end: the port state of a link or a
// probe, and the serial assistant's saved command groups.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvexa {

struct SerialPortState {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t parity_bits = 0;  // 1 odd, 2 even, anything else none
  bool open = false;
  bool operator==(const SerialPortState&) const = default;
};

struct SerialSend {
  std::string label;
  bool send_hex = false;
  bool add_crlf = false;
  std::string name;
  bool operator==(const SerialSend&) const = default;
};

struct SerialCfg {
  bool show_datatime = false;
  bool show_hex = false;
  bool send_hex = false;
  bool add_crlf = false;
  std::vector<SerialSend> data_list;
  bool operator==(const SerialCfg&) const = default;
};

enum class SerialAction : std::uint8_t { None = 0, Opened = 1, Closed = 2, OpenFail = 3 };

struct SerialActionMetaEntry {
  std::uint8_t code;
  const char* label;
};
inline constexpr std::array<SerialActionMetaEntry, 4> SerialActionMeta{{
    {0, "none"},
    {1, "opened"},
    {2, "closed"},
    {3, "open_fail"},
}};

}  // namespace corvexa
