// The serial link against socat pseudo-terminal pairs, with real timing.
// Waits are generous conditions, never asserted durations.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "serial/port_reservation.h"
#include "manager/transport_manager.h"
#include "serial/serial_transport.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::PtyPair;
using corvexa::test::wait_for;

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<QByteArray> pieces;
  std::vector<std::uint32_t> ids;
  std::vector<bool> statuses;
  std::function<void()> on_piece;  // runs outside the lock, e.g. to be slow

  OnData on_data() {
    return [this](QByteArray data, std::int64_t time_ms, std::uint32_t id) {
      EXPECT_GT(time_ms, 0);
      if (on_piece) on_piece();
      std::lock_guard lk(mutex);
      pieces.push_back(std::move(data));
      ids.push_back(id);
    };
  }
  OnStatus on_status() {
    return [this](bool up) {
      std::lock_guard lk(mutex);
      statuses.push_back(up);
    };
  }
  std::size_t piece_count() {
    std::lock_guard lk(mutex);
    return pieces.size();
  }
  std::size_t status_count() {
    std::lock_guard lk(mutex);
    return statuses.size();
  }
  // The first piece holds the consumer until `gate` is set.
  void hold_first_piece(std::atomic<bool>& gate) {
    on_piece = [&gate] {
      while (!gate.load()) std::this_thread::sleep_for(1ms);
    };
  }
  QByteArray joined() {
    std::lock_guard lk(mutex);
    QByteArray all;
    for (auto& p : pieces) all += p;
    return all;
  }
  std::vector<QByteArray> snapshot() {
    std::lock_guard lk(mutex);
    return pieces;
  }
};

SerialConfig line_for(const PtyPair& pty, std::uint32_t baud = 115200) {
  return SerialConfig{pty.device(), baud, 8, 1, 0};
}

std::shared_ptr<SerialTransport> open_connected(const PtyPair& pty, Recorder& rec,
                                                SerialTransportOptions options = {}) {
  auto t = SerialTransport::create(line_for(pty), options);
  auto failure = t->open();
  EXPECT_FALSE(failure.has_value()) << *failure;
  t->connect(rec.on_data(), rec.on_status());
  return t;
}

long long cpu_micros() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

}  // namespace

// Linux pseudo-terminals force eight data bits and no parity whatever is asked,
// so only the speed and the stop bits can be seen on the device here; the
// mapping of the data-bit and parity codes is covered by the port table tests.
struct LineCase {
  std::uint32_t baud;
  std::uint8_t data_bits, stop_bits, parity_bits;
  speed_t speed;
  bool two_stop;
};

class SerialLineSettings : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLineSettings, AreAppliedToTheDevice) {
  const LineCase c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto t = SerialTransport::create(SerialConfig{pty.device(), c.baud, c.data_bits, c.stop_bits, c.parity_bits});
  ASSERT_FALSE(t->open().has_value());
  // A second descriptor of the same tty shows its settings (root passes the exclusive lock).
  const int fd = ::open(pty.device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  ::close(fd);
  EXPECT_EQ(cfgetospeed(&tio), c.speed);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t->config().port, pty.device());
  EXPECT_TRUE(t->is_connected());
}

INSTANTIATE_TEST_SUITE_P(Table, SerialLineSettings,
                         ::testing::Values(LineCase{115200, 8, 1, 0, B115200, false},
                                           LineCase{9600, 7, 2, 2, B9600, true},
                                           LineCase{19200, 5, 1, 1, B19200, false},
                                           LineCase{57600, 9, 3, 3, B57600, false}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           const LineCase& c = info.param;
                           return "baud" + std::to_string(c.baud) + "_" + std::to_string(c.data_bits) + "_" +
                                  std::to_string(c.stop_bits) + "_" + std::to_string(c.parity_bits);
                         });

TEST(SerialPty, CutsLinesAcrossWritesAndFlushesTheRest) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  auto t = open_connected(pty, rec);

  pty.write("AB\r");
  ASSERT_TRUE(wait_for([&] { return rec.piece_count() == 1; }));
  pty.write("\nCD");
  ASSERT_TRUE(wait_for([&] { return rec.piece_count() == 3; }));
  pty.write("x\r\ny\rz\n");
  ASSERT_TRUE(wait_for([&] { return rec.piece_count() == 5; }));
  // An LF anywhere wins over an earlier CR, which stays inside the line.
  EXPECT_EQ(rec.snapshot(), (std::vector<QByteArray>{"AB\r", "\n", "CD", "x\r\n", "y\rz\n"}));
  std::lock_guard lk(rec.mutex);
  for (std::size_t i = 1; i < rec.ids.size(); ++i) EXPECT_EQ(rec.ids[i], rec.ids[i - 1] + 1);
}

// A read may end anywhere, also between the CR and the LF of one line end:
// every split position of a short stream gives the same lines and never a
// record holding only the LF.
TEST(SerialPty, CrLfSplitAcrossReadsStaysOneLineEnd) {
  const QByteArray stream = "ab\r\ncd\r\n\r\nef\r\n";
  const std::vector<QByteArray> lines{"ab\r\n", "cd\r\n", "\r\n", "ef\r\n"};
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  SerialTransportOptions options;
  // Long enough that a loaded machine cannot turn the gap between the two
  // writes into a quiet-time flush; the gap itself makes two separate reads.
  options.receive.flush_interval = 400ms;
  auto t = open_connected(pty, rec, options);
  std::size_t expected = 0;
  for (qsizetype split = 1; split < stream.size(); ++split) {
    pty.write(stream.left(split));
    std::this_thread::sleep_for(30ms);
    pty.write(stream.mid(split));
    expected += lines.size();
    ASSERT_TRUE(wait_for([&] { return rec.piece_count() >= expected; })) << "split at " << split;
  }
  std::this_thread::sleep_for(600ms);  // a held CR or a stray LF would surface now
  const auto pieces = rec.snapshot();
  ASSERT_EQ(pieces.size(), expected);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i], lines[i % lines.size()]) << "split at " << (i / lines.size() + 1);
  }
}

TEST(SerialPty, SlowConsumerLosesAndReordersNothing) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  std::atomic<bool> gate_open{false};
  // The consumer is held until the writer has pushed far more than the
  // queue, the port buffer and the kernel buffers together hold.
  rec.hold_first_piece(gate_open);
  auto t = open_connected(pty, rec);
  QByteArray sent;
  for (int i = 0; i < 60000; ++i) sent += QByteArray::number(i).rightJustified(6, '0') + "\n";
  std::thread writer([&] { pty.write(sent); });
  std::this_thread::sleep_for(500ms);
  gate_open = true;
  writer.join();
  ASSERT_TRUE(wait_for([&] { return rec.joined().size() >= sent.size(); }, 60s));
  EXPECT_EQ(rec.joined(), sent);
  EXPECT_EQ(rec.piece_count(), 60000u);
}

TEST(SerialPty, AMarkFollowsEveryByteTheLinkHadReadAndIsAnsweredAfterAClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  std::atomic<bool> gate_open{false};
  // The consumer is held on the first piece while the rest of the bytes sit
  // in the link's queue and reader; the last line has no end yet.
  rec.hold_first_piece(gate_open);
  SerialTransportOptions options;
  options.receive.flush_interval = 1h;
  auto t = open_connected(pty, rec, options);
  QByteArray sent;
  for (int i = 0; i < 200; ++i) sent += QByteArray::number(i).rightJustified(4, '0') + "\n";
  sent += "no end yet";
  pty.write(sent);
  std::this_thread::sleep_for(300ms);
  std::atomic<bool> reached{false};
  QByteArray atMark;
  t->after_received([&] {
    atMark = rec.joined();
    reached = true;
  });
  gate_open = true;
  ASSERT_TRUE(wait_for([&] { return reached.load(); }, 30s));
  EXPECT_EQ(atMark, sent);
  EXPECT_EQ(rec.piece_count(), 201u);

  // A closed link answers at once.
  t->disconnect().wait();
  std::atomic<int> after_close{0};
  t->after_received([&] { ++after_close; });
  EXPECT_EQ(after_close.load(), 1);
}

TEST(SerialPty, Sends64KiBAndEmptyData) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  auto t = open_connected(pty, rec);
  QByteArray block(64 * 1024, '\0');
  for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7) & 0xFF);
  QByteArray received;
  std::thread reader([&] { received = pty.read(block.size(), 20s); });
  EXPECT_EQ(t->send(block), std::nullopt);
  reader.join();
  EXPECT_EQ(received, block);
  EXPECT_EQ(t->send(QByteArray()), std::nullopt);
}

TEST(SerialPty, ConcurrentSendsNeverInterleaveAndTheLinkReadsAsUp) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  auto t = open_connected(pty, rec);
  constexpr int kSenders = 8;
  constexpr int kBlock = 4096;
  QByteArray received;
  std::thread reader([&] { received = pty.read(kSenders * kBlock, 20s); });
  std::atomic<bool> sending{true};
  std::atomic<int> seen_down{0};
  std::thread watcher([&] {
    while (sending) {
      if (!t->is_connected()) ++seen_down;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&, i] { EXPECT_EQ(t->send(QByteArray(kBlock, static_cast<char>('a' + i))), std::nullopt); });
  for (auto& s : senders) s.join();
  sending = false;
  watcher.join();
  reader.join();
  ASSERT_EQ(received.size(), kSenders * kBlock);
  for (int b = 0; b < kSenders; ++b) {
    const QByteArray block = received.mid(b * kBlock, kBlock);
    EXPECT_EQ(block.count(block[0]), kBlock) << "block " << b << " interleaved";
  }
  EXPECT_EQ(seen_down.load(), 0);
}

TEST(SerialPty, StalledWriteFailsWithASendErrorAndKeepsTheLink) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  SerialTransportOptions options;
  options.write_margin = 300ms;
  auto t = SerialTransport::create(SerialConfig{pty.device(), 921600, 8, 1, 0}, options);
  ASSERT_FALSE(t->open().has_value());
  t->connect(rec.on_data(), rec.on_status());
  // With nobody draining the far side the tty buffers fill and writes stop.
  pty.stop_socat();
  const auto result = t->send(QByteArray(256 * 1024, 'x'));
  pty.continue_socat();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(fmt_transport_error(*result), "发送失败: write timeout");
  EXPECT_TRUE(t->is_connected());
  EXPECT_EQ(rec.status_count(), 0u);
}

TEST(SerialPty, DisconnectTwiceAndUseAfterClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  auto t = open_connected(pty, rec);
  ASSERT_TRUE(t->is_connected());
  EXPECT_EQ(t->disconnect().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(t->disconnect().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(t->is_connected());
  EXPECT_FALSE(t->is_connected());
  EXPECT_FALSE(is_port_reserved(pty.device()));
  const auto r = t->send("late");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(fmt_transport_error(*r), "发送失败: 串口未打开");
  // connect on a closed transport starts nothing
  Recorder late;
  t->connect(late.on_data(), late.on_status());
  pty.write("ignored\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(late.piece_count(), 0u);
  EXPECT_EQ(rec.status_count(), 0u);
}

TEST(SerialPty, OnlyOneOwnerPerPortAndDroppingReleasesIt) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  auto first = open_connected(pty, rec);
  auto second = SerialTransport::create(line_for(pty));
  const auto failure = second->open();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("打开串口失败: ", 0), 0u) << *failure;
  EXPECT_FALSE(second->is_connected());
  first.reset();  // the last reference: stops the work and closes the port
  EXPECT_FALSE(is_port_reserved(pty.device()));
  EXPECT_FALSE(second->open().has_value());
  EXPECT_EQ(rec.status_count(), 0u);
}

TEST(SerialPty, OpenFailureLeavesTheTransportUnchanged) {
  auto t = SerialTransport::create(SerialConfig{"/nonexistent/ttyX", 9600, 8, 1, 0});
  const auto failure = t->open();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("打开串口失败: ", 0), 0u);
  EXPECT_EQ(t->config(), (SerialConfig{"/nonexistent/ttyX", 9600, 8, 1, 0}));
  EXPECT_FALSE(t->is_connected());
}

TEST(SerialPty, PeerKilledMidStreamReportsLossOnceWithoutSpinning) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  auto t = open_connected(pty, rec);
  pty.write("hello\r\npartial");
  ASSERT_TRUE(wait_for([&] { return rec.joined() == "hello\r\npartial"; }));
  pty.kill_socat();
  ASSERT_TRUE(wait_for([&] { return rec.status_count() >= 1; }));
  const long long before = cpu_micros();
  std::this_thread::sleep_for(1s);
  // A reader spinning on end-of-file would burn a whole core here.
  EXPECT_LT(cpu_micros() - before, 300000);
  {
    std::lock_guard lk(rec.mutex);
    EXPECT_EQ(rec.statuses, std::vector<bool>{false});
  }
  // The link state stays until the owner disconnects.
  EXPECT_TRUE(t->is_connected());
  EXPECT_EQ(t->disconnect().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(rec.status_count(), 1u);
}

TEST(SerialPty, LossBeforeConnectIsReportedWhenReadingStarts) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto t = SerialTransport::create(line_for(pty));
  ASSERT_FALSE(t->open().has_value());
  pty.kill_socat();
  std::this_thread::sleep_for(200ms);
  Recorder rec;
  t->connect(rec.on_data(), rec.on_status());
  ASSERT_TRUE(wait_for([&] { return rec.status_count() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec.status_count(), 1u);
}

namespace {

// What the read loop does with a manager: attach callbacks to the registered
// transport, and on a lost link release it only if it is still that transport.
struct LoopSim {
  explicit LoopSim(TransportManager& m) : manager(m) {}
  TransportManager& manager;
  std::vector<std::thread> releases;
  std::mutex mutex;
  int released = 0;

  void attach(DataSource source, Recorder& rec) {
    TransportPtr t;
    {
      auto r = manager.read();
      t = r->get(source);
    }
    ASSERT_TRUE(t);
    std::weak_ptr<Transport> weak = t;
    t->connect(rec.on_data(), [this, source, weak, &rec](bool up) {
      rec.on_status()(up);
      if (up) return;
      std::lock_guard lk(mutex);
      releases.emplace_back([this, source, weak] {
        if (manager.release_if_current(source, weak)) {
          std::lock_guard lk2(mutex);
          ++released;
        }
      });
    });
  }
  ~LoopSim() {
    std::vector<std::thread> all;
    {
      std::lock_guard lk(mutex);
      all.swap(releases);
    }
    for (auto& r : all) r.join();
  }
};

TransportConfig serial_config(const PtyPair& pty) {
  TransportConfig c;
  c.source = DataSource::Serial;
  c.serial = SerialConfig{pty.device(), 115200, 8, 1, 0};
  return c;
}

}  // namespace

TEST(SerialPty, ReconnectRacingTheLossOfTheOldLinkKeepsTheNewLink) {
  for (int round = 0; round < 5; ++round) {
    PtyPair old_pty, new_pty;
    ASSERT_TRUE(old_pty.ok() && new_pty.ok());
    TransportManager manager;
    LoopSim loop{manager};
    Recorder old_rec, new_rec;
    ASSERT_EQ(manager.connect(serial_config(old_pty)), std::nullopt);
    loop.attach(DataSource::Serial, old_rec);

    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 40));
      old_pty.kill_socat();
    });
    ASSERT_EQ(manager.connect(serial_config(new_pty)), std::nullopt);
    loop.attach(DataSource::Serial, new_rec);
    killer.join();
    std::this_thread::sleep_for(300ms);  // let any release of the old link run

    ASSERT_TRUE(manager.is_connected(DataSource::Serial)) << "round " << round;
    EXPECT_EQ(manager.active_source(), DataSource::Serial);
    new_pty.write("still here\n");
    ASSERT_TRUE(wait_for([&] { return new_rec.joined() == "still here\n"; })) << "round " << round;
    EXPECT_LE(old_rec.status_count(), 1u);
    EXPECT_EQ(new_rec.status_count(), 0u);
  }
}

TEST(SerialPty, TwoConcurrentConnectsEndWithOneLiveLink) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TransportManager manager;
  TransportResult a, b;
  std::thread ta([&] { a = manager.connect(serial_config(pty)); });
  std::thread tb([&] { b = manager.connect(serial_config(pty)); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, std::nullopt);
  EXPECT_EQ(b, std::nullopt);
  ASSERT_TRUE(manager.is_connected(DataSource::Serial));
  Recorder rec;
  LoopSim loop{manager};
  loop.attach(DataSource::Serial, rec);
  pty.write("one\n");
  ASSERT_TRUE(wait_for([&] { return rec.piece_count() == 1; }));
  EXPECT_EQ(manager.send_data("ping", std::nullopt), std::nullopt);
  EXPECT_EQ(pty.read(4), "ping");
  EXPECT_EQ(manager.disconnect(std::nullopt), std::nullopt);
  EXPECT_FALSE(is_port_reserved(pty.device()));
}
