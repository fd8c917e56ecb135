/*
 * Checks how serial ports are named, sorted, listed, reserved and opened. The first tests are
 * plain tables of input and expected output; the later ones work on the system itself, through
 * temporary directories, an environment variable, a socat pseudo-terminal, lock files and helper
 * processes. Reservations follow the device behind a path, so an alias and its target count as one
 * port. Order matters inside the later tests: each kind of evidence for a foreign holder is
 * removed or replaced before the next is tried, so that a result has one cause.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "pty_pair.h"
#include "serial/port_reservation.h"
#include "serial/ports.h"

using namespace corvexa;
using namespace std::chrono_literals;

TEST(Ports, NormalizePortName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A COM token counts only with digits after it and no letter touching it: "ACOM3 COM4" skips the
  // first and gives COM4, while "COM1-COM2" gives COM1 because a hyphen ends a token and the first
  // match wins. Text without such a token is only trimmed, so device paths keep their case.
  const Case cases[] = {
      {"   \t ", ""},
      {"  com3  ", "COM3"},
      {"\\\\.\\com15", "COM15"},
      {"USB-SERIAL CH340 (COM12)", "COM12"},
      {"XCOM12", "XCOM12"},
      {"COM12A", "COM12A"},
      {"COM1-COM2", "COM1"},
      {"ACOM3 COM4", "COM4"},
      {"\\\\.\\COM", "\\\\.\\COM"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"  /dev/ttyACM1\n", "/dev/ttyACM1"},
      {"\xE3\x80\x80" "com7", "COM7"},  // ideographic space is white space too
      {"COM", "COM"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_port_name(c.in), c.out) << c.in;
}

TEST(Ports, SerialOpenPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The prefix goes by the number's value, from 10 to 65535, and not by its digit count: COM09 is
  // 9 and stays plain, COM010 is 10 and is prefixed with its zero kept. 65536 is past the range
  // and passes unchanged.
  const Case cases[] = {
      {"COM1", "COM1"},         {"COM9", "COM9"},
      {"COM10", "\\\\.\\COM10"}, {"COM010", "\\\\.\\COM010"},
      {"COM65535", "\\\\.\\COM65535"}, {"COM09", "COM09"},
      {"COM65536", "COM65536"}, {"com10", "\\\\.\\COM10"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_open_path(c.in), c.out) << c.in;
}

TEST(Ports, ListOrder) {
  using V = std::vector<std::string>;
  // Compared as text, COM10 would come before COM2; the number decides.
  EXPECT_EQ(sort_port_names({"COM3", "COM10", "COM2"}), (V{"COM2", "COM3", "COM10"}));
  EXPECT_EQ(sort_port_names({"cu.USBSerial-1", "COM100000", "cu.usbserial-22", "COM4"}),
            (V{"COM4", "COM100000", "cu.USBSerial-1", "cu.usbserial-22"}));
  // Other names go by length first: ttyS1 has five characters and ttyACM0 seven, although bytewise
  // A sorts ahead of S.
  EXPECT_EQ(sort_port_names({"ttyS1", "ttyS0", "ttyACM0"}), (V{"ttyS0", "ttyS1", "ttyACM0"}));
}

TEST(Ports, PreferredGroups) {
  using G = std::vector<std::vector<std::string>>;
  const std::vector<std::string> ports{"COM3", "COM5", "COM7"};
  // Ports named in the preferred list lead in that list's order, each in a group of its own; the
  // remaining ones follow.
  EXPECT_EQ(group_port_names(ports, std::vector<std::string>{"COM7", "COM3"}), (G{{"COM7"}, {"COM3"}, {"COM5"}}));
  // COM5 stands at positions 0 and 2, COM3 at 1. COM3 leads, so a repeated name does not count
  // from its first position.
  EXPECT_EQ(group_port_names(ports, std::vector<std::string>{"COM5", "COM3", "COM5"}),
            (G{{"COM3"}, {"COM5"}, {"COM7"}}));
  // Preferred names are matched as written: "com7" and " COM5" match nothing here, or COM7 would
  // lead. COM9 is not among the ports and adds no group.
  EXPECT_EQ(group_port_names(ports, std::vector<std::string>{"com7", " COM5", "COM9"}),
            (G{{"COM3"}, {"COM5"}, {"COM7"}}));
  EXPECT_EQ(group_port_names(ports, std::nullopt), (G{{"COM3"}, {"COM5"}, {"COM7"}}));
  EXPECT_EQ(group_port_names({}, std::vector<std::string>{"COM1"}), G{});
  EXPECT_EQ(group_port_names({"COM2", "COM2"}, std::nullopt), (G{{"COM2"}, {"COM2"}}));
}

// The one place the record's codes become driver settings: the link, the
// probe and the write time-out all read them from here.
TEST(Ports, LineSettingCodes) {
  using P = QSerialPort;
  struct Case {
    std::uint8_t data, stop, parity;
    QtLineSettings expected;
    int frame_bits;
  };
  // Unknown codes (0 or 9 data bits, 0 or 3 stop bits, parity 3) fall back to 8 data bits, one
  // stop bit and no parity. The frame length counts the start bit, data, parity if present and
  // stop bits: 5-2-1 gives 1 + 5 + 1 + 2 = 9.
  const Case cases[] = {
      {8, 1, 0, {9600, P::Data8, P::OneStop, P::NoParity}, 10},
      {0, 0, 0, {9600, P::Data8, P::OneStop, P::NoParity}, 10},
      {9, 3, 3, {9600, P::Data8, P::OneStop, P::NoParity}, 10},
      {5, 2, 1, {9600, P::Data5, P::TwoStop, P::OddParity}, 9},
      {6, 2, 2, {9600, P::Data6, P::TwoStop, P::EvenParity}, 10},
      {7, 1, 2, {9600, P::Data7, P::OneStop, P::EvenParity}, 10},
  };
  for (const auto& c : cases) {
    const QtLineSettings s = qt_line_settings(SerialConfig{"COM1", 9600, c.data, c.stop, c.parity});
    EXPECT_EQ(s, c.expected) << int(c.data) << "-" << int(c.stop) << "-" << int(c.parity);
    EXPECT_EQ(s.frame_bits(), c.frame_bits) << int(c.data) << "-" << int(c.stop) << "-" << int(c.parity);
  }
}

TEST(Ports, ExtraPortsFromTheEnvironment) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvexa-extra-ports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string a = (dir / "devB").string();
  const std::string b = (dir / "devA").string();
  // The temporary QFile creates an empty file and closes it at the end of the statement. The
  // listing takes such a path although it is no device.
  QFile(QString::fromStdString(a)).open(QIODevice::WriteOnly);
  QFile(QString::fromStdString(b)).open(QIODevice::WriteOnly);
  const QString sep = QDir::listSeparator();
  // devB comes ahead of devA and is named twice, so the result shows both the sorting and the
  // removal of duplicates.
  const QString value = QString::fromStdString(a) + sep + QString::fromStdString(b) + sep + "/nonexistent/x" + sep +
                        QString::fromStdString(a);
  qputenv(kExtraSerialPortsEnv, value.toUtf8());
  // Must run while the variable is set and the files exist; both are taken away right after.
  const auto ports = list_serial_ports();
  qunsetenv(kExtraSerialPortsEnv);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), a), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), b), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "/nonexistent/x"), 0);
  const auto ia = std::find(ports.begin(), ports.end(), a);
  const auto ib = std::find(ports.begin(), ports.end(), b);
  EXPECT_LT(ib, ia);  // same length: bytewise
  // With the variable unset, the two added paths drop out and nothing else does.
  EXPECT_EQ(list_serial_ports_async().get().size() + 2, ports.size());
}

TEST(Ports, ListingIsTakenAgainOnlyAfterTheWatchedDirectoryChanged) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvexa-dev-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int listings = 0;
  std::vector<ListedPort> system{{"ttyS0", "/dev/ttyS0"}};
  auto now = std::chrono::steady_clock::now();
  // The cache gets a counted listing and a clock that stands still between steps, both by
  // reference, so the test can change the ports and the time under it. Five seconds is the settle
  // time.
  PortListCache cache(
      dir.string(), [&] { ++listings; return system; }, std::chrono::seconds(5), [&] { return now; });
  const auto step = [&](std::chrono::milliseconds later) {
    now += later;
    return cache.get();
  };
  // The first call lists (and starts watching); quiet calls after the settle time reuse it.
  EXPECT_EQ(step(0ms), system);
  EXPECT_EQ(step(6s), system);
  EXPECT_EQ(step(1s), system);
  EXPECT_EQ(listings, 1);
  // A node appears: the next call lists again, and so does every call within the settle time.
  system.push_back({"ttyUSB0", "/dev/ttyUSB0"});
  { std::ofstream((dir / "ttyUSB0").string()); }
  // Counting from the first call, this is second 8 and the next is 9: both fall within the settle
  // time and list, taking the count from 1 to 3. The call at second 14 is past it and reuses the
  // last result.
  EXPECT_EQ(step(1s), system);
  EXPECT_EQ(step(1s), system);
  EXPECT_EQ(listings, 3);
  EXPECT_EQ(step(5s), system);
  EXPECT_EQ(listings, 3);
  // It goes away again.
  system.pop_back();
  std::filesystem::remove(dir / "ttyUSB0");
  EXPECT_EQ(step(1s), system);
  // The watched directory itself goes: from then on every call lists.
  std::filesystem::remove_all(dir);
  // Steps of 10 s are well past the settle time, so with a working watch these calls would have
  // reused the listing.
  const int before = listings;
  step(10s);
  step(10s);
  step(10s);
  EXPECT_EQ(listings, before + 3);
}

TEST(Ports, ReservationIsExclusiveAndFollowsTheDevicePath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvexa-reserve";
  std::filesystem::create_directories(dir);
  const auto target = dir / "real";
  const auto link = dir / "alias";
  QFile(QString::fromStdString(target.string())).open(QIODevice::WriteOnly);
  // A link left by an interrupted run would make create_symlink throw.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(target, link);
  {
    auto first = PortReservation::try_acquire(target.string());
    ASSERT_TRUE(first);
    EXPECT_FALSE(PortReservation::try_acquire(link.string()));
    EXPECT_TRUE(is_port_reserved(link.string()));
    // Moving hands the reservation over without a gap. It ends with the scope, which the check
    // after the block relies on.
    auto moved = std::move(*first);
    EXPECT_TRUE(is_port_reserved(target.string()));
  }
  EXPECT_FALSE(is_port_reserved(target.string()));
  EXPECT_TRUE(PortReservation::try_acquire(link.string()));
  std::filesystem::remove_all(dir);

  // The key is the normalized name, so " com3 " and "COM3" exclude each other although no such
  // device exists here.
  auto com = PortReservation::try_acquire(" com3 ");
  ASSERT_TRUE(com);
  EXPECT_FALSE(PortReservation::try_acquire("COM3"));
}

TEST(Ports, OpenOfAMissingPortGivesTheLibraryText) {
  auto r = open_serial_port(SerialConfig{"/nonexistent/ttyQ", 9600, 8, 1, 0});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // A failed open must not leave its reservation behind, or the port would stay blocked for a
  // later try.
  EXPECT_FALSE(is_port_reserved("/nonexistent/ttyQ"));
}

namespace {
// Another program: a process that stays until killed, started through an
// intermediate so that it is not a child of this one (children of the app
// are not other programs). With a path it holds that device open, exclusively.
pid_t spawn_holder(const std::string& device = {}) {
  // The shell starts the holder in the background and ends, so the holder is
  // no child of this process; no fork of this (threaded) process is needed.
  const std::string holder =
      device.empty() ? "sleep 600"
                     : "python3 -c 'import fcntl,os,sys,termios,time; fd=os.open(sys.argv[1], os.O_RDWR|os.O_NOCTTY); "
                       "fcntl.ioctl(fd, termios.TIOCEXCL); time.sleep(600)' " + device;
  // The shell prints the pid of its background job, which the tests later compare with the holder
  // they find.
  FILE* sh = ::popen(("(" + holder + ") >/dev/null 2>&1 </dev/null & echo $!").c_str(), "r");
  if (!sh) return -1;
  long pid = -1;
  if (std::fscanf(sh, "%ld", &pid) != 1) pid = -1;
  ::pclose(sh);
  return static_cast<pid_t>(pid);
}
// Gone, or a zombie nobody reaps (in a container the first process may not).
bool gone(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  // The program name in parentheses may itself hold spaces or parentheses, so the last closing one
  // is taken; the state letter is two further on. In "812 (sleep) Z" the parenthesis is at 10 and
  // the Z at 12.
  const qsizetype close = text.lastIndexOf(')');
  return close >= 0 && text.size() > close + 2 && text[close + 2] == 'Z';
}
void end_holder(pid_t holder) {
  ::kill(holder, SIGKILL);
  // The holder is no child of this process, so waitpid cannot wait for it and its end is polled.
  // Callers rely on it being gone when they check the port next.
  corvexa::test::wait_for([&] { return gone(holder); });
}
}  // namespace

// Another program's port is refused before any open: a lock file naming a live
// process whatever its age, or a process that has the device open; the
// program providing a pseudo-terminal is no holder, nor is a dead lock's process.
TEST(Ports, PortsHeldByAnotherProgramAreNotOpened) {
  corvexa::test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // The pty's path is a link made by socat; the key is the path of the device behind it, which the
  // lock file's name is built from.
  const std::string dev = port_reservation_key(pty.device());
  const SerialConfig line{pty.device(), 115200, 8, 1, 0};
  EXPECT_FALSE(foreign_port_holder(pty.device())) << "socat provides the pseudo-terminal; it holds nobody out";

  const pid_t opener = spawn_holder(dev);
  // The helper needs time to start and open the device, so the first checks may still find no
  // holder.
  ASSERT_TRUE(corvexa::test::wait_for([&] { return foreign_port_holder(pty.device()).has_value(); }));
  EXPECT_EQ(foreign_port_holder(pty.device())->pid, opener);
  auto refused = open_serial_port(line);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("held by another program"), std::string::npos) << refused.error();
  end_holder(opener);
  EXPECT_FALSE(foreign_port_holder(pty.device()));

  std::string lock_dir;
  for (const char* d : {"/run/lock", "/var/lock"})
    if (::access(d, W_OK) == 0) { lock_dir = d; break; }
  if (lock_dir.empty()) GTEST_SKIP() << "no writable lock directory";
  // Drops "/dev/" and replaces slashes, as a lock's name must be one file name: /dev/pts/4 gives
  // LCK..pts_4.
  std::string name = dev.substr(5);
  for (char& c : name) if (c == '/') c = '_';
  const std::string lock = lock_dir + "/LCK.." + name;
  const auto write_lock = [&](long pid) {
    FILE* f = std::fopen(lock.c_str(), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "%10ld\n", pid);
    std::fclose(f);
    // Both file times are set two minutes back, so a rule that drops locks by age alone would fail
    // the checks below.
    const timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ::utimes(lock.c_str(), old);
  };

  // This process never opens the device; only the lock file ties it to the port.
  const pid_t locker = spawn_holder();
  write_lock(locker);
  auto by_lock = foreign_port_holder(pty.device());
  ASSERT_TRUE(by_lock);
  EXPECT_EQ(by_lock->pid, locker);
  // Only the file names are compared, because /var/lock is often a link to /run/lock and the
  // directory may be spelled either way.
  EXPECT_EQ(std::filesystem::path(by_lock->evidence).filename(), std::filesystem::path(lock).filename());
  EXPECT_FALSE(open_serial_port(line)) << "a two-minute-old lock of a live process still holds the port";
  end_holder(locker);

  write_lock(locker);  // its process is gone now: a stale lock, as after a crash
  EXPECT_FALSE(foreign_port_holder(pty.device()));

  // After a crash the lock's number may be in use again, by a thread or by another program.
  const pid_t sleeper = spawn_holder();
  // Writes the three-line form: pid, program name, host name. The last two let a reader tell
  // whether the pid still belongs to the program that made the lock.
  const auto write_library_lock = [&](long pid, const std::string& program, const std::string& host) {
    FILE* f = std::fopen(lock.c_str(), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "%ld\n%s\n%s\n", pid, program.c_str(), host.c_str());
    std::fclose(f);
  };
  const std::string host = QSysInfo::machineHostName().toStdString();
  write_library_lock(sleeper, "belvarin", host);
  EXPECT_FALSE(foreign_port_holder(pty.device())) << "the number now runs another program";
  // The name comes from the running executable and not from the command "sleep", which may be a
  // link to a binary of another name.
  const std::string program =
      QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(sleeper))).fileName().toStdString();
  write_library_lock(sleeper, program, host);
  EXPECT_TRUE(foreign_port_holder(pty.device())) << "the program that wrote the lock still runs";
  write_library_lock(sleeper, "belvarin", host + "-elsewhere");
  EXPECT_TRUE(foreign_port_holder(pty.device())) << "a lock of another host cannot be judged by this one";
  end_holder(sleeper);
  std::atomic<long> tid{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // On Linux a thread's id answers to kill and has a /proc entry like a process id, so a bare
    // test for existence would take it for a live holder.
    tid = static_cast<long>(::gettid());
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(corvexa::test::wait_for([&] { return tid.load() != 0; }));
  write_lock(tid);
  EXPECT_FALSE(foreign_port_holder(pty.device())) << "a thread's number names no process";
  done = true;
  worker.join();
  // A lock naming this very process is its own and not a foreign one. Releasing removes it
  // although the test wrote it by hand.
  write_lock(::getpid());
  EXPECT_FALSE(foreign_port_holder(pty.device()));
  release_own_port_lock_files();
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock files of this process go at exit";
}
