/*
 * Turns user-typed or system port names into one normal form, lists and orders the ports present,
 * and opens one with its line settings. Listings run from enumeration, which on Linux goes through
 * a shared cache driven by directory notifications, through the extra paths from the environment,
 * to a sort. Opening normalises the name, reserves it inside the process, looks for a foreign
 * holder, and only then touches the device. The resulting OpenedPort carries both the driver
 * object and the reservation, and gives them up in that order.
 */
#include "serial/ports.h"

#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <algorithm>
#include <limits>
#include <set>

namespace corvexa {

namespace {
// Plain ASCII ranges: independent of the locale and well defined for negative char values, which
// the C library's isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr std::string_view kWinPrefix = "\\\\.\\";
}  // namespace

std::string normalize_port_name(std::string_view name) {
  const QString trimmed_q = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).trimmed();
  if (trimmed_q.isEmpty()) return {};
  const std::string trimmed = trimmed_q.toStdString();
  // Matching runs on an upper-cased copy of the same length; the trimmed original is kept because
  // device paths elsewhere are case-sensitive.
  std::string upper = trimmed;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  // The size test demands at least one digit after the prefix, since all_of is true for an empty
  // range.
  if (upper.size() > 7 && upper.compare(0, 4, kWinPrefix) == 0 && upper.compare(4, 3, "COM") == 0 &&
      std::all_of(upper.begin() + 7, upper.end(), is_digit))
    return upper.substr(4);

  if (upper.size() >= 4) {
    // Looks for a COM number standing as a word of its own. In "USB-SERIAL (COM12)" the match
    // starts at index 12, the digits end at 17 and the result is "COM12"; "XCOM3" and "COM3A" are
    // passed over because a letter touches the match.
    for (std::size_t i = 0; i + 4 <= upper.size(); ++i) {
      if (upper.compare(i, 3, "COM") != 0 || !is_digit(upper[i + 3])) continue;
      if (i > 0 && is_alnum(upper[i - 1])) continue;
      std::size_t end = i + 3;
      while (end < upper.size() && is_digit(upper[end])) ++end;
      if (end < upper.size() && is_alnum(upper[end])) continue;
      return "COM" + upper.substr(i + 3, end - (i + 3));
    }
  }
  return trimmed;
}

std::string serial_open_path(std::string_view name) {
  std::string n = normalize_port_name(name);
  if (n.size() > 3 && n.compare(0, 3, "COM") == 0) {
    std::string_view rest(n);
    rest.remove_prefix(3);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), is_digit)) {
      unsigned long value = 0;
      bool fits = true;
      for (char c : rest) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Stopping here keeps a long digit string from overflowing the value; such a name is
        // returned without the prefix.
        if (value > 65535) {
          fits = false;
          break;
        }
      }
      // Compares the number, not the count of digits: "COM9" stays as it is, "COM10" becomes
      // "\\.\COM10".
      if (fits && value >= 10) return std::string(kWinPrefix) + n;
    }
  }
  return n;
}

// The search is case-sensitive, so the caller must pass a name already in lower case.
bool contains_usbserial(std::string_view lower_name) { return lower_name.find("usbserial") != std::string_view::npos; }

namespace {
bool has_usbserial(std::string_view name) {
  const std::string lower =
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
  return contains_usbserial(lower);
}
}  // namespace

bool port_name_less(std::string_view a, std::string_view b) {
  const bool ua = has_usbserial(a);
  const bool ub = has_usbserial(b);
  if (ua != ub) return !ua;
  // Length before bytes puts COM9 ahead of COM10, which a purely bytewise order would reverse.
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned so that UTF-8 bytes from 0x80 up sort after ASCII whether or not char
    // is signed.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

PreferredPortIndex preferred_port_index(const std::vector<std::string>& preferred) {
  PreferredPortIndex index;
  // Later entries overwrite earlier ones: for COM3, COM5, COM3 the index holds COM3 at 2 and COM5
  // at 1, so COM5 sorts first.
  for (std::size_t i = 0; i < preferred.size(); ++i) index[preferred[i]] = i;
  return index;
}

bool preferred_port_less(const PreferredPortIndex& index, std::string_view a, std::string_view b) {
  if (!index.empty()) {
    // Names missing from the index rank behind the listed ones; two missing names tie here and
    // fall through to the general order.
    constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
    const auto ia = index.find(a);
    const auto ib = index.find(b);
    const std::size_t pa = ia == index.end() ? kAbsent : ia->second;
    const std::size_t pb = ib == index.end() ? kAbsent : ib->second;
    if (pa != pb) return pa < pb;
  }
  return port_name_less(a, b);
}

std::vector<std::string> sort_port_names(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return port_name_less(a, b);
  });
  return names;
}

std::vector<std::vector<std::string>> group_port_names(std::vector<std::string> names,
                                                       const std::optional<std::vector<std::string>>& preferred) {
  std::vector<std::vector<std::string>> groups;
  if (names.empty()) return groups;
  const PreferredPortIndex index = preferred ? preferred_port_index(*preferred) : PreferredPortIndex{};
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return preferred_port_less(index, a, b);
  });
  groups.reserve(names.size());
  // Each port forms a group of its own, so the order of the groups is the sorted order of the
  // names.
  for (auto& n : names) groups.push_back({std::move(n)});
  return groups;
}

PortListCache::PortListCache(std::string watched_dir, std::function<std::vector<ListedPort>()> enumerate,
                             std::chrono::milliseconds settle, Clock clock)
    : dir_(std::move(watched_dir)), enumerate_(std::move(enumerate)), settle_(settle),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

PortListCache::~PortListCache() {
#if defined(__linux__)
  if (fd_ >= 0) ::close(fd_);
#endif
}

bool PortListCache::changed() {
#if defined(__linux__)
  // Reporting a change on this first call also starts the settle period in get().
  if (fd_ == -2) {
    // Watching starts before the first listing, so nothing between the two is missed.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return true;
  }
  // The state -1 is final: the watch is not set up again, and callers are told to list afresh.
  if (fd_ < 0) return true;
  bool any = false;
  bool lost = false;
  alignas(inotify_event) char buffer[4096];
  // Drains the queue until the non-blocking read would wait. Events left behind would be reported
  // as a new change on a later call and prolong the settle period.
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      lost = true;
      break;
    }
    // Which node changed does not matter (an overflow counts as a change too);
    // only a watch that ended (its directory went away) changes how we list.
    any = true;
    // Records vary in length: each header is followed by len bytes of name, so the step has to add
    // both.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_IGNORED) lost = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (lost) {
    // Without a watch every call lists afresh.
    ::close(fd_);
    fd_ = -1;
    return true;
  }
  return any;
#else
  return true;
#endif
}

// The mutex is held during enumeration too, so simultaneous callers wait for one listing instead
// of racing on the descriptor and the cached list.
std::vector<ListedPort> PortListCache::get() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (changed()) last_change_ = now;
  // A negative descriptor covers both a failed watch and platforms without one, where it stays at
  // -2. With a settle time of 5 s and a change seen at t=10 s, a call at 14 s enumerates again,
  // while one at 15 s reuses the list.
  if (!listed_ || fd_ < 0 || now - last_change_ < settle_) listed_ = enumerate_();
  return *listed_;
}

namespace {
std::vector<ListedPort> system_ports() {
  std::vector<ListedPort> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    std::string name = info.portName().toStdString();
    if (name.empty()) continue;
    ports.push_back({std::move(name), info.systemLocation().toStdString()});
  }
  return ports;
}
}  // namespace

std::vector<std::string> enumerate_port_names() {
#if defined(__linux__)
  // One cache for the whole process; a cache per call would have no earlier listing to reuse.
  static PortListCache cache("/dev", system_ports);
  const std::vector<ListedPort> system = cache.get();
#else
  const std::vector<ListedPort> system = system_ports();
#endif
  std::vector<std::string> names;
  // Holds device paths rather than display names, because the extras are given as full paths:
  // "/dev/ttyUSB0" has to match the location of the port shown as "ttyUSB0".
  std::set<std::string> seen;
  for (const ListedPort& port : system) {
    seen.insert(port.location);
    names.push_back(port.name);
  }
  // Read outside the cache, so an extra path that appears or vanishes is noticed on the next call
  // even when the system listing is reused.
  const QString extra = qEnvironmentVariable(kExtraSerialPortsEnv);
  for (const QString& path : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || !QFileInfo::exists(trimmed)) continue;
    std::string p = trimmed.toStdString();
    if (!seen.insert(p).second) continue;
    names.push_back(std::move(p));
  }
  return names;
}

std::vector<std::string> list_serial_ports() { return sort_port_names(enumerate_port_names()); }

std::vector<std::vector<std::string>> list_serial_port_groups(const std::optional<std::vector<std::string>>& preferred) {
  return group_port_names(enumerate_port_names(), preferred);
}

// A future from std::async waits for its task when destroyed, so dropping the result blocks the
// caller until the listing is done.
std::future<std::vector<std::string>> list_serial_ports_async() {
  return std::async(std::launch::async, [] { return list_serial_ports(); });
}

QtLineSettings qt_line_settings(const SerialConfig& line) {
  QtLineSettings s;
  s.baud = static_cast<qint32>(line.baud);
  // The cast works because the driver's enumerators have the bit counts as their values.
  s.data_bits = line.data_bits >= 5 && line.data_bits <= 7 ? static_cast<QSerialPort::DataBits>(line.data_bits)
                                                           : QSerialPort::Data8;
  s.stop_bits = line.stop_bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
  s.parity = line.parity_bits == kParityOdd    ? QSerialPort::OddParity
             : line.parity_bits == kParityEven ? QSerialPort::EvenParity
                                               : QSerialPort::NoParity;
  return s;
}

int QtLineSettings::frame_bits() const {
  // 8 data bits, no parity and 1 stop bit give 1+8+0+1 = 10; 7 bits, even parity and 2 stop bits
  // give 1+7+1+2 = 11.
  return 1 + static_cast<int>(data_bits) + (parity == QSerialPort::NoParity ? 0 : 1) +
         (stop_bits == QSerialPort::TwoStop ? 2 : 1);
}

OpenedPort::OpenedPort(std::unique_ptr<QSerialPort> p, PortReservation r, std::string n, std::string path)
    : port(std::move(p)), reservation(std::move(r)), name(std::move(n)), open_path(std::move(path)) {}
OpenedPort::OpenedPort(OpenedPort&&) noexcept = default;
// Members are assigned in declaration order, so the old port is destroyed, and thereby closed,
// before its reservation is released. Keep port declared ahead of reservation.
OpenedPort& OpenedPort::operator=(OpenedPort&&) noexcept = default;
// Members are destroyed in reverse order of declaration, which would free the reservation while
// the port was still open; the explicit body prevents that. A moved-from object has no port and an
// empty key, so nothing happens for it.
OpenedPort::~OpenedPort() {
  // The port must be closed before another owner may reserve it.
  if (port) {
    port->close();
    port.reset();
  }
  reservation.release();
}

namespace {
// A link still open when the app quits would otherwise leave its lock file behind.
void register_lock_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both registrations are needed: quick_exit does not run atexit handlers.
    std::atexit(release_own_port_lock_files);
    std::at_quick_exit(release_own_port_lock_files);
  });
}
}  // namespace

Expected<OpenedPort> open_serial_port(const SerialConfig& line) {
  std::string name = normalize_port_name(line.port);
  std::string path = serial_open_path(name);
  // Held in a local, so each early return below gives the port up again. The driver object is
  // declared later and therefore destroyed first.
  auto reservation = PortReservation::try_acquire(name);
  if (!reservation) return unexpected(std::string("Device or resource busy: the port is already in use"));
  // Checked before every open, not once per scan: the library would take over
  // a foreign lock file once it is older than its stale time.
  if (auto holder = foreign_port_holder(name))
    return unexpected("Device or resource busy: the port is " + describe_foreign_holder(*holder));
  register_lock_cleanup();

  const QtLineSettings ls = qt_line_settings(line);
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(QString::fromStdString(path));
  port->setBaudRate(ls.baud);
  port->setDataBits(ls.data_bits);
  port->setStopBits(ls.stop_bits);
  port->setParity(ls.parity);
  port->setFlowControl(QSerialPort::NoFlowControl);
  if (!port->open(QIODevice::ReadWrite)) return unexpected(port->errorString().toStdString());
  // Pseudo-terminals and some adapters refuse these; the port is usable all the same.
  port->setDataTerminalReady(false);
  port->setRequestToSend(false);
  port->clear(QSerialPort::AllDirections);
  // Drops the error a refused control line may have left, so the caller does not take it for a
  // failure of its own first transfer.
  port->clearError();
  return OpenedPort(std::move(port), std::move(*reservation), std::move(name), std::move(path));
}

}  // namespace corvexa
