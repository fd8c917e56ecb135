#pragma once
// Port names, listing and opening. Every serial open of the program goes
// through open_serial_port, which reserves the port for its caller first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QSerialPort>

#include "link/types.h"
#include "serial/port_reservation.h"
#include "util/expected.h"

namespace corvexa {

// Extra ports that the OS does not enumerate (pseudo-terminals, for example):
// full paths separated by the platform's path-list separator (":" on POSIX,
// ";" on Windows). Paths that do not exist at listing time are left out.
inline constexpr const char* kExtraSerialPortsEnv = "BELVARIN_EXTRA_SERIAL_PORTS";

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

// A listing taken again only when it may have changed. Enumerating walks the
// system's device tree (thousands of files on Linux) and the port watcher
// asks every second; a port comes and goes with its node in the watched
// directory, so the listing is reused until that directory changes, and
// taken afresh on every call for `settle` after a change (the node may come
// before the system has finished describing the device). Where change
// notifications are not available, every call enumerates.
struct ListedPort {
  std::string name;      // as the listing shows it
  std::string location;  // the device path
  bool operator==(const ListedPort&) const = default;
};

class PortListCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  PortListCache(std::string watched_dir, std::function<std::vector<ListedPort>()> enumerate,
                std::chrono::milliseconds settle = std::chrono::seconds(5), Clock clock = {});
  ~PortListCache();
  PortListCache(const PortListCache&) = delete;
  PortListCache& operator=(const PortListCache&) = delete;

  std::vector<ListedPort> get();

 private:
  bool changed();  // with mutex_ held

  const std::string dir_;
  const std::function<std::vector<ListedPort>()> enumerate_;
  const std::chrono::milliseconds settle_;
  const Clock clock_;
  std::mutex mutex_;
  int fd_ = -2;  // -2: not yet watched; -1: no notifications
  std::optional<std::vector<ListedPort>> listed_;
  std::chrono::steady_clock::time_point last_change_{};
};

// Names the OS enumerates plus the existing extra ports, unsorted, without repeats of extras.
std::vector<std::string> enumerate_port_names();
// Enumeration can take a while (hundreds of ms on some systems): call these from
// a worker, or use the async form; never from the GUI thread.
std::vector<std::string> list_serial_ports();
std::vector<std::vector<std::string>> list_serial_port_groups(const std::optional<std::vector<std::string>>& preferred);
std::future<std::vector<std::string>> list_serial_ports_async();

// The one mapping of a serial line record onto the port driver: data bits
// 5/6/7 as given, anything else 8; stop bits 2 as given, anything else 1;
// parity 1 odd, 2 even, anything else none. Flow control is always none.
struct QtLineSettings {
  qint32 baud = 0;
  QSerialPort::DataBits data_bits = QSerialPort::Data8;
  QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  bool operator==(const QtLineSettings&) const = default;
  // Bits one byte takes on the wire: start, data, parity, stop.
  int frame_bits() const;
};
QtLineSettings qt_line_settings(const SerialConfig& line);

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

// Opens the record's port with its line settings, DTR and RTS off, both
// directions purged; no settle time (the caller waits as long as it needs).
// Error: the library's description.
Expected<OpenedPort> open_serial_port(const SerialConfig& line);

}  // namespace corvexa
