#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <filesystem>

#include "serial/port_reservation.h"
#include "serial/ports.h"

using namespace corvexa;

TEST(Ports, NormalizePortName) {
  struct Case {
    const char* in;
    const char* out;
  };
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
  EXPECT_EQ(sort_port_names({"COM3", "COM10", "COM2"}), (V{"COM2", "COM3", "COM10"}));
  EXPECT_EQ(sort_port_names({"cu.USBSerial-1", "COM100000", "cu.usbserial-22", "COM4"}),
            (V{"COM4", "COM100000", "cu.USBSerial-1", "cu.usbserial-22"}));
  EXPECT_EQ(sort_port_names({"ttyS1", "ttyS0", "ttyACM0"}), (V{"ttyS0", "ttyS1", "ttyACM0"}));
}

TEST(Ports, PreferredGroups) {
  using G = std::vector<std::vector<std::string>>;
  const std::vector<std::string> ports{"COM3", "COM5", "COM7"};
  EXPECT_EQ(group_port_names(ports, std::vector<std::string>{"COM7", "COM3"}), (G{{"COM7"}, {"COM3"}, {"COM5"}}));
  EXPECT_EQ(group_port_names(ports, std::vector<std::string>{"COM5", "COM3", "COM5"}),
            (G{{"COM3"}, {"COM5"}, {"COM7"}}));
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
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvexa-extra-ports";
  std::filesystem::create_directories(dir);
  const std::string a = (dir / "devB").string();
  const std::string b = (dir / "devA").string();
  QFile(QString::fromStdString(a)).open(QIODevice::WriteOnly);
  QFile(QString::fromStdString(b)).open(QIODevice::WriteOnly);
  const QString sep = QDir::listSeparator();
  const QString value = QString::fromStdString(a) + sep + QString::fromStdString(b) + sep + "/nonexistent/x" + sep +
                        QString::fromStdString(a);
  qputenv(kExtraSerialPortsEnv, value.toUtf8());
  const auto ports = list_serial_ports();
  qunsetenv(kExtraSerialPortsEnv);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), a), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), b), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "/nonexistent/x"), 0);
  const auto ia = std::find(ports.begin(), ports.end(), a);
  const auto ib = std::find(ports.begin(), ports.end(), b);
  EXPECT_LT(ib, ia);  // same length: bytewise
  EXPECT_EQ(list_serial_ports_async().get().size() + 2, ports.size());
}

TEST(Ports, ReservationIsExclusiveAndFollowsTheDevicePath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvexa-reserve";
  std::filesystem::create_directories(dir);
  const auto target = dir / "real";
  const auto link = dir / "alias";
  QFile(QString::fromStdString(target.string())).open(QIODevice::WriteOnly);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(target, link);
  {
    auto first = PortReservation::try_acquire(target.string());
    ASSERT_TRUE(first);
    EXPECT_FALSE(PortReservation::try_acquire(link.string()));
    EXPECT_TRUE(is_port_reserved(link.string()));
    auto moved = std::move(*first);
    EXPECT_TRUE(is_port_reserved(target.string()));
  }
  EXPECT_FALSE(is_port_reserved(target.string()));
  EXPECT_TRUE(PortReservation::try_acquire(link.string()));
  std::filesystem::remove_all(dir);

  auto com = PortReservation::try_acquire(" com3 ");
  ASSERT_TRUE(com);
  EXPECT_FALSE(PortReservation::try_acquire("COM3"));
}

TEST(Ports, OpenOfAMissingPortGivesTheLibraryText) {
  auto r = open_serial_port(SerialConfig{"/nonexistent/ttyQ", 9600, 8, 1, 0});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(is_port_reserved("/nonexistent/ttyQ"));
}
