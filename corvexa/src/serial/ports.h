#pragma once
// Port names, listing and opening. Every serial open of the program goes
// through open_serial_port / open_probe_port, which reserve the port for
// their caller first.
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_reservation.h"
#include "serial/serial_types.h"
#include "util/expected.h"

class QSerialPort;

namespace corvexa {

// Extra ports that the OS does not enumerate (pseudo-terminals, for example):
// full paths separated by the platform's path-list separator (":" on POSIX,
// ";" on Windows). Paths that do not exist at listing time are left out.
inline constexpr const char* kExtraSerialPortsEnv = "BELVARIN_EXTRA_SERIAL_PORTS";

inline constexpr std::chrono::milliseconds kOpenSettle{140};

// Trimmed canonical form: "com3 " -> "COM3", "\\.\com15" -> "COM15",
// "USB-SERIAL (COM12)" -> "COM12"; names without a COM number keep their case.
std::string normalize_port_name(std::string_view name);
// The path the port is opened under: "\\.\COMn" for n >= 10, otherwise the normalised name.
std::string serial_open_path(std::string_view name);
bool contains_usbserial(std::string_view lower_name);
// "usbserial" names last, then shorter first, then bytewise.
bool port_name_less(std::string_view a, std::string_view b);

using PreferredPortIndex = std::map<std::string, std::size_t, std::less<>>;
// Name -> position in the preferred list; a repeated name keeps its last position.
PreferredPortIndex preferred_port_index(const std::vector<std::string>& preferred);
bool preferred_port_less(const PreferredPortIndex& index, std::string_view a, std::string_view b);

// The orders applied to a given set of names (what the listings do after enumerating).
std::vector<std::string> sort_port_names(std::vector<std::string> names);
std::vector<std::vector<std::string>> group_port_names(std::vector<std::string> names,
                                                       const std::optional<std::vector<std::string>>& preferred);

// Names the OS enumerates plus the existing extra ports, unsorted, without repeats of extras.
std::vector<std::string> enumerate_port_names();
// Enumeration can take a while (hundreds of ms on some systems): call these from
// a worker, or use the async form; never from the GUI thread.
std::vector<std::string> list_serial_ports();
std::vector<std::vector<std::string>> list_serial_port_groups(const std::optional<std::vector<std::string>>& preferred);
std::future<std::vector<std::string>> list_serial_ports_async();

// Line settings as handed to the OS: data bits 5/6/7 else 8, stop bits 2 else 1,
// parity 1 odd, 2 even, else none; flow control always none.
struct LineSettings {
  std::uint32_t baud = 0;
  int data_bits = 8;
  int stop_bits = 1;
  char parity = 'N';  // 'N', 'O', 'E'
  bool operator==(const LineSettings&) const = default;
};
LineSettings line_settings_for(const SerialPortState& state, std::uint32_t baud);

// An open port with its reservation. The QSerialPort belongs to the thread that
// opened it; use it there (its blocking waitFor* calls work without an event loop).
struct OpenedPort {
  std::unique_ptr<QSerialPort> port;
  PortReservation reservation;
  std::string name;       // normalised
  std::string open_path;  // as opened
  OpenedPort(std::unique_ptr<QSerialPort> p, PortReservation r, std::string n, std::string path);
  OpenedPort(OpenedPort&&) noexcept;
  OpenedPort& operator=(OpenedPort&&) noexcept;
  ~OpenedPort();  // closes the port, then releases the reservation
};

// Opens with the state's line settings at `baud`, DTR and RTS off, both
// directions purged; no settle time. Error: the library's description.
Expected<OpenedPort> open_probe_port(const SerialPortState& state, std::uint32_t baud);
// The same at the state's baud, then 140 ms of settle (blocking the caller).
Expected<OpenedPort> open_serial_port(const SerialPortState& state);

}  // namespace corvexa
