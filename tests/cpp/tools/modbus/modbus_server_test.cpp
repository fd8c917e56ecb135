// The Modbus slaves: the request service on golden PDUs, the store commands,
// and both servers against independent masters (pymodbus, mbpoll) and raw
// broken frames, on loopback and on socat pseudo-terminals.
#include <gtest/gtest.h>

#include <QTcpSocket>

#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "modbus_support.h"
#include "pty_pair.h"
#include "serial/port_reservation.h"
#include "tools/modbus/register_store.h"

using namespace modbus_test;
using belvarin::tools::modbus::RegisterStore;
using belvarin::tools::modbus::RegType;
using corvexa::test::PtyPair;
using corvexa::test::wait_for;

namespace {

// Spaces only group the digits for the reader: "03 FFFE 0002" becomes the five bytes 03 FF FE 00
// 02. Requests and expected answers both pass through here, so their grouping may differ freely.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// RTU frame with its CRC (computed here independently, low byte first).
QByteArray rtu(const char* text) {
  // This is the CRC-16 of Modbus RTU: it starts at 0xFFFF and shifts right, with 0xA001 as the
  // bit-reversed polynomial. For example, "01 03 0000 0001" gets 84 0A appended. Expected answers
  // are built here as well, so comparing a whole frame also checks the CRC the slave sends.
  QByteArray f = hex(text);
  std::uint16_t crc = 0xFFFF;
  for (char c : f) {
    // The cast matters where char is signed: a byte such as 0xFF would otherwise widen to a
    // negative int and flip the high half of the CRC too.
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  f.append(static_cast<char>(crc & 0xFF));
  f.append(static_cast<char>(crc >> 8));
  return f;
}

// One request and its answer as bare PDUs in hex, starting at the function code. The unit id, the
// TCP header and the RTU CRC are absent because RegisterStore::serve works below both transports.
struct ServeCase {
  // This becomes the gtest parameter name, so it has to be unique within the list and made of
  // letters and digits, without spaces or hyphens.
  const char* name;
  const char* request;
  const char* response;
  bool served;  // an event is emitted
};

// The fixture holds no state. Each case builds its own RegisterStore in the test body, so a write
// case cannot affect the cases after it.
class ServeTest : public ::testing::TestWithParam<ServeCase> {};

// The store before each case: holding 65535 = 0x1111, holding 0 = 0x2222,
// holding 1 = 0x3333, coil 3 on, input register 7 = 0x0707, discrete 2 on.
TEST_P(ServeTest, AnswersFromTheStore) {
  RegisterStore store;
  store.set(RegType::HoldingRegister, 65535, 0x1111);
  store.set(RegType::HoldingRegister, 0, 0x2222);
  store.set(RegType::HoldingRegister, 1, 0x3333);
  store.set(RegType::Coil, 3, 1);
  store.set(RegType::InputRegister, 7, 0x0707);
  store.set(RegType::DiscreteInput, 2, 1);
  // Taken after the presets, so a refused request is compared with the exact contents it met,
  // including which entries exist and not just their values.
  const Json before = store.snapshot();
  int events = 0;
  const auto& c = GetParam();
  // Both sides are turned into spaced hex so that a failure prints readable bytes. The callback
  // has to run before serve returns, because the counter is checked right after.
  EXPECT_EQ(store.serve(hex(c.request), [&] { ++events; }).toHex(' '), hex(c.response).toHex(' '));
  EXPECT_EQ(events, c.served ? 1 : 0);
  if (!c.served) {
    EXPECT_EQ(store.snapshot(), before) << "an exception touches nothing";
  }
}

// Bits are packed low bit first: ten coils with coil 3 on give 08 00, and three discrete inputs
// with number 2 on give 04. A refusal is the function code plus 0x80, then the exception code. The
// limits are tried one past their maximum: 0x7E is 126 registers read, 0x07D1 is 2001 bits, 0x7C
// is 124 registers written. Nine coils need two bytes, so a byte count of 1 is a mismatch.
// Quantity is judged before range: 126 registers at FFFF give 03, not 02.
INSTANTIATE_TEST_SUITE_P(
    Pdus, ServeTest,
    ::testing::Values(
        ServeCase{"ReadHoldingEndingAt65535", "03 FFFE 0002", "03 04 0000 1111", true},
        ServeCase{"ReadAbsentIsZero", "03 0100 0002", "03 04 0000 0000", true},
        ServeCase{"ReadInput", "04 0007 0001", "04 02 0707", true},
        ServeCase{"ReadCoilsTenBits", "01 0000 000A", "01 02 0800", true},
        ServeCase{"ReadCoilsEndingAt65535", "01 FFF0 0010", "01 02 0000", true},
        ServeCase{"ReadDiscrete", "02 0000 0003", "02 01 04", true},
        ServeCase{"WriteSingleCoilOn", "05 0009 FF00", "05 0009 FF00", true},
        ServeCase{"WriteSingleRegister", "06 0010 ABCD", "06 0010 ABCD", true},
        ServeCase{"WriteSingleRegisterAt65535", "06 FFFF ABCD", "06 FFFF ABCD", true},
        ServeCase{"WriteMultipleCoils", "0F 0000 0003 01 05", "0F 0000 0003", true},
        ServeCase{"WriteMultipleRegistersEndingAt65535", "10 FFFF 0001 02 0001", "10 FFFF 0001", true},
        // A range past address 65535 never wraps onto address 0: Illegal Data Address.
        ServeCase{"ReadHoldingPastTheEnd", "03 FFFF 0003", "83 02", false},
        ServeCase{"ReadInputPastTheEnd", "04 FFFF 0002", "84 02", false},
        ServeCase{"ReadCoilsPastTheEnd", "01 FFF0 0020", "81 02", false},
        ServeCase{"ReadDiscretePastTheEnd", "02 FFFF 0002", "82 02", false},
        ServeCase{"WriteMultipleRegistersPastTheEnd", "10 FFFF 0002 04 0001 0002", "90 02", false},
        ServeCase{"WriteMultipleCoilsPastTheEnd", "0F FFFE 0003 01 07", "8F 02", false},
        ServeCase{"QuantityOverLimitPastTheEndIsIllegalValue", "03 FFFF 007E", "83 03", false},
        ServeCase{"ReadWriteMultipleIsIllegalFunction", "17 0000 0001 0000 0001 02 1234", "97 01", false},
        ServeCase{"ReportServerIdIsIllegalFunction", "11", "91 01", false},
        ServeCase{"CoilValue1234IsIllegalValue", "05 0003 1234", "85 03", false},
        ServeCase{"ReadRegistersOverLimit", "03 0000 007E", "83 03", false},
        ServeCase{"ReadBitsOverLimit", "01 0000 07D1", "81 03", false},
        ServeCase{"ReadZeroQuantity", "03 0000 0000", "83 03", false},
        ServeCase{"WriteCoilsByteCountMismatch", "0F 0000 0009 01 FF", "8F 03", false},
        ServeCase{"WriteRegistersOverLimit", "10 0000 007C F8 00", "90 03", false},
        ServeCase{"ShortPdu", "03 0000", "83 03", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses a store of its own and passes an empty callback, so serve also has to work when nobody
// listens for events.
TEST(ModbusStore, WritesLandWhereTheyShouldAndReadsCreateNothing) {
  RegisterStore store;
  store.serve(hex("03 0000 0005"), {});
  EXPECT_EQ(store.snapshot(), Json::array()) << "a read creates no entry";
  store.serve(hex("10 FFFE 0002 04 0001 0002"), {});
  // The data byte 05 is binary 101, lowest bit first: coil 0 on, coil 1 off, coil 2 on.
  store.serve(hex("0F 0000 0003 01 05"), {});
  EXPECT_EQ(store.get(RegType::HoldingRegister, 65534), 1);
  EXPECT_EQ(store.get(RegType::HoldingRegister, 65535), 2);
  EXPECT_EQ(store.get(RegType::Coil, 0), 1);
  EXPECT_EQ(store.get(RegType::Coil, 1), 0);
  EXPECT_EQ(store.get(RegType::Coil, 2), 1);
  store.serve(hex("06 0005 0009"), {});
  EXPECT_EQ(store.get(RegType::InputRegister, 5), 0) << "client writes never reach input registers";
  const Json all = store.snapshot();
  // Three holding registers (5, 65534, 65535) and three coils. Coil 1 counts although it was
  // written as off: a write makes an entry whatever its value, while the reads and the get calls
  // above add none.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0]["reg_type"], "Coil") << "coils come first";
  EXPECT_EQ(all[5]["reg_type"], "HoldingRegister");
  // Pins the key order of an entry as well. A Json type that sorted its keys would put "address"
  // first.
  EXPECT_EQ(all[0].begin().key(), "reg_type");
}

TEST(ModbusStoreCommands, SetGetAndArgumentChecks) {
  Commands c;
  // Fresh stores are empty (this binary touches the RTU store through commands only here first).
  EXPECT_EQ(c.call("get_modbus_rtu_server_data").value, Json::array());
  // The same set runs twice on purpose: the second has to replace the entry, not add another. The
  // value 2 is also stored as 1, since a coil only holds on or off.
  ASSERT_TRUE(c.call("set_modbus_rtu_server_data", {{"regType", "Coil"}, {"address", 4}, {"value", 2}}).ok);
  ASSERT_TRUE(c.call("set_modbus_rtu_server_data", {{"regType", "Coil"}, {"address", 4}, {"value", 2}}).ok);
  const Json rtu = c.call("get_modbus_rtu_server_data").value;
  ASSERT_EQ(rtu.size(), 1u);
  EXPECT_EQ(rtu[0], (Json{{"reg_type", "Coil"}, {"address", 4}, {"value", 1}}));
  EXPECT_EQ(c.app.count("modbus-rtu-server-update"), 0) << "a set emits nothing";

  // One fault per entry, in order: a type name in the wrong case, a type that is not a string, an
  // address one past 65535, a fractional value, and a missing value.
  for (const Json& bad : {Json{{"regType", "coil"}, {"address", 1}, {"value", 1}},
                          Json{{"regType", 3}, {"address", 1}, {"value", 1}},
                          Json{{"regType", "Coil"}, {"address", 65536}, {"value", 1}},
                          Json{{"regType", "Coil"}, {"address", 1}, {"value", 1.5}},
                          Json{{"regType", "Coil"}, {"address", 1}}}) {
    const auto r = c.call("set_modbus_server_data", bad);
    EXPECT_FALSE(r.ok) << bad.dump();
    // rfind with start position 0 can only match at the beginning, so this is a "starts with"
    // test. The text after the backquote is left open.
    EXPECT_EQ(r.error.rfind("invalid args `", 0), 0u) << r.error;
  }
  EXPECT_EQ(c.call("get_modbus_rtu_server_data").value.size(), 1u) << "the stores are independent";
}

// ---- TCP slave ------------------------------------------------------------------

struct TcpRig : Commands {
  // The result is kept rather than asserted, because a gtest ASSERT cannot be used in a
  // constructor. Each test checks rig.started before it relies on the server.
  TcpRig() : port(freePort()) {
    started = call("start_modbus_server", {{"port", port}});
  }
  // Stops the server even when an ASSERT leaves the test early, so it does not go on running into
  // the next test. If the start had failed, this call merely returns an error that nobody reads.
  ~TcpRig() { call("stop_modbus_server"); }
  QString portText() const { return QString::number(port); }
  quint16 port;
  CommandResult started;
};

// A raw client that writes bytes and reads the answer (or sees the close).
struct RawClient {
  // Uses Qt's blocking calls, so the test needs no event loop. A failed or slow connect shows only
  // in `connected`, which the tests assert before they exchange anything.
  explicit RawClient(quint16 port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    connected = socket.waitForConnected(3000);
  }
  // An answer may arrive in pieces, so reading goes on until `want` bytes are there or 1.5 seconds
  // pass without new data. On a timeout the shorter result is returned, and the caller's
  // comparison then shows what did arrive.
  QByteArray exchange(const QByteArray& bytes, int want) {
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    QByteArray out;
    while (out.size() < want && socket.waitForReadyRead(1500)) out += socket.readAll();
    return out;
  }
  // The state is tested first because waitForDisconnected returns false on a socket that is
  // already unconnected, which would report an early close as no close.
  bool closedByPeer(int limitMs = 3000) {
    return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(limitMs);
  }
  QTcpSocket socket;
  bool connected = false;
};

// Operations for the pymodbus helper read "function:address:quantity" for reads and
// "function:address:values" for writes, with an optional "@unit" at the end. They run in order, so
// the later reads see what the earlier writes stored.
TEST(ModbusTcpServer, IndependentMastersReadAndWriteTheStore) {
  TcpRig rig;
  ASSERT_TRUE(rig.started.ok) << rig.started.error;
  ASSERT_TRUE(rig.call("set_modbus_server_data", {{"regType", "HoldingRegister"}, {"address", 10}, {"value", 1234}}).ok);
  ASSERT_TRUE(rig.call("set_modbus_server_data", {{"regType", "InputRegister"}, {"address", 3}, {"value", 77}}).ok);
  ASSERT_TRUE(rig.call("set_modbus_server_data", {{"regType", "DiscreteInput"}, {"address", 1}, {"value", 1}}).ok);

  // pymodbus: reads, writes, and an exception; any unit id is answered.
  const auto answers = pymodbusClient("tcp-client", rig.portText(),
                                      {"3:10:2", "4:3:1", "2:0:3", "6:20:4660", "16:65534:7,8", "15:30:1,0,1",
                                       "5:33:1", "3:65534:2@7", "1:30:4"});
  ASSERT_EQ(answers.size(), 9u);
  // Register 11 was not set by anyone here, so it reads as 0 next to the 1234 in register 10.
  EXPECT_EQ(answers[0], (Json{{"ok", true}, {"values", values({1234, 0})}}));
  EXPECT_EQ(answers[1], (Json{{"ok", true}, {"values", values({77})}}));
  EXPECT_EQ(answers[2], (Json{{"ok", true}, {"values", values({0, 1, 0})}}));
  for (int i : {3, 4, 5, 6}) EXPECT_EQ(answers[i], (Json{{"ok", true}})) << i;
  EXPECT_EQ(answers[7], (Json{{"ok", true}, {"values", values({7, 8})}})) << "unit 7, up to the last address";
  // Coils 30 to 32 come from the multiple write 1,0,1 and coil 33 from the single write after it.
  EXPECT_EQ(answers[8], (Json{{"ok", true}, {"values", values({1, 0, 1, 1})}}));
  // Reads count as served requests too. The three set commands at the start add nothing to this
  // number.
  EXPECT_EQ(rig.app.count("modbus-server-update"), 9) << "one event per served request";

  const Json data = rig.call("get_modbus_server_data").value;
  // Returns null for a missing entry, so "absent" and "stored as 0" stay apart. The check of coil
  // 31 below depends on that: it was written as 0 and must be present.
  auto valueOf = [&](const char* type, int address) -> Json {
    for (const auto& e : data) {
      if (e["reg_type"] == type && e["address"] == address) return e["value"];
    }
    return nullptr;
  };
  EXPECT_EQ(valueOf("HoldingRegister", 20), 4660);
  EXPECT_EQ(valueOf("HoldingRegister", 65534), 7);
  EXPECT_EQ(valueOf("HoldingRegister", 65535), 8);
  EXPECT_EQ(valueOf("Coil", 31), 0);
  EXPECT_EQ(valueOf("Coil", 33), 1);

  // mbpoll, 0-based references, one poll.
  const auto polled = runToEnd("mbpoll", {"-m", "tcp", "-p", rig.portText(), "-0", "-1", "-a", "1", "-t", "4", "-r",
                                          "20", "-c", "1", "127.0.0.1"});
  bool seen = false;
  // The reference and the value have to be on the same output line; 4660 elsewhere in mbpoll's
  // output would prove nothing.
  for (const auto& l : polled) seen = seen || (l.find("[20]:") != std::string::npos && l.find("4660") != std::string::npos);
  EXPECT_TRUE(seen) << "mbpoll reads the register written by pymodbus";
}

// Two clients are connected at once, so that a fault on one can be shown to leave the other
// working. In the last exchange the expected 10 + 11 bytes are a 7-byte header with a 3-byte PDU
// and one with a 4-byte PDU. The first of them reads coil 0x40 as 00, which shows that the refused
// value 0x1234 did not switch it on.
TEST(ModbusTcpServer, BrokenFramesCloseOnlyTheirConnection) {
  TcpRig rig;
  ASSERT_TRUE(rig.started.ok) << rig.started.error;
  LogWatch log;
  RawClient good(rig.port);
  RawClient bad(rig.port);
  ASSERT_TRUE(good.connected && bad.connected);

  // Write Single Coil 0x1234: an Illegal Data Value answer; the coil stays unwritten.
  EXPECT_EQ(good.exchange(hex("0001 0000 0006 01 05 0040 1234"), 9).toHex(' '), hex("0001 0000 0003 01 85 03").toHex(' '));
  // Protocol identifier 1: the connection is closed and the reason logged.
  bad.socket.write(hex("0002 0001 0006 01 03 0000 0001"));
  bad.socket.waitForBytesWritten(1000);
  // The server handles the frame on its own time, so the log is polled rather than read once.
  EXPECT_TRUE(wait_for([&] { return log.has_prefix("Modbus process error: "); }));
  EXPECT_TRUE(bad.closedByPeer());
  // The other connection goes on; two pipelined requests are answered in order.
  EXPECT_EQ(good.exchange(hex("0003 0000 0006 01 01 0040 0001 0004 0000 0006 09 03 0500 0001"), 10 + 11).toHex(' '),
            hex("0003 0000 0004 01 01 01 00 0004 0000 0005 09 03 02 0000").toHex(' '));
  // These are the two pipelined reads. Neither the exception answer nor the frame with the wrong
  // protocol identifier counts as served.
  EXPECT_EQ(rig.app.count("modbus-server-update"), 2);
}

TEST(ModbusTcpServer, LifecycleAnswers) {
  Commands c;
  LogWatch log;
  const quint16 port = freePort();
  EXPECT_EQ(c.call("stop_modbus_server").error, "Server is not running");
  ASSERT_TRUE(c.call("start_modbus_server", {{"port", port}}).ok);
  EXPECT_TRUE(log.has_prefix("Starting Modbus TCP server on 0.0.0.0:" + std::to_string(port)));
  EXPECT_EQ(c.call("start_modbus_server", {{"port", port}}).error, "Server is already running");

  // An idle client that sends nothing, kept open across the stop to see what happens to accepted
  // connections.
  RawClient held(port);
  ASSERT_TRUE(held.connected);
  EXPECT_TRUE(c.call("stop_modbus_server").ok);
  EXPECT_TRUE(log.has_prefix("Modbus server stopping..."));
  EXPECT_TRUE(held.closedByPeer()) << "a stop closes accepted connections too";
  EXPECT_EQ(c.call("stop_modbus_server").error, "Server is not running");

  // The same port again at once: the stop waited for the listener to close.
  ASSERT_TRUE(c.call("start_modbus_server", {{"port", port}}).ok);
  // A port that another program holds: the state stays empty.
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
  // The running server has to go first; otherwise the next start would answer "Server is already
  // running" and not try the occupied port at all.
  ASSERT_TRUE(c.call("stop_modbus_server").ok);
  const auto refused = c.call("start_modbus_server", {{"port", other.serverPort()}});
  EXPECT_EQ(refused.error.rfind("Failed to bind to 0.0.0.0:" + std::to_string(other.serverPort()) + ": ", 0), 0u)
      << refused.error;
  // Asks for a reason after the fixed prefix. The five zeros stand in for a five-digit port
  // number, so at least one more character has to follow.
  EXPECT_GT(refused.error.size(), std::string("Failed to bind to 0.0.0.0:00000: ").size());
  EXPECT_EQ(c.call("stop_modbus_server").error, "Server is not running");
  // A failed bind must leave nothing behind that blocks the next start.
  EXPECT_TRUE(c.call("start_modbus_server", {{"port", port}}).ok);
  EXPECT_TRUE(c.call("stop_modbus_server").ok);
}

// Requests whose range passes address 65535, from pymodbus and as raw frames:
// each is refused with Illegal Data Address, and the data at address 0 (the
// place a wrapping slave would touch) stays as it was.
const QStringList kPastTheEndOps = {"3:65535:2", "4:65535:2", "1:65520:32", "2:65535:2",
                                    "16:65535:7,8", "15:65534:0,0,0", "3:65535:1"};

// Needs presetEnds to have run on the same store, because the seventh answer is the 0x1111 it put
// at 65535. The first six ranges all cross the end: "1:65520:32", for example, would run to 65551.
// The ASSERT on the size leaves only this helper, before any index is used, and the calling test
// goes on.
void expectPastTheEndAnswers(const std::vector<Json>& answers) {
  ASSERT_EQ(answers.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(answers[i], (Json{{"ok", false}, {"exception", 2}})) << kPastTheEndOps[i].toStdString();
  }
  EXPECT_EQ(answers[6], (Json{{"ok", true}, {"values", values({0x1111})}})) << "the last address itself is served";
}

// The store of either slave after the refusals: address 0 of every table and
// the last holding register as the set commands left them, and no entry made
// at the end of the coils (the stores are process-wide: other tests' entries
// may be there too).
void expectAddressZeroUntouched(Commands& c, const char* getCommand) {
  const Json data = c.call(getCommand).value;
  std::map<std::pair<std::string, int>, int> byKey;
  // Indexed by table and address together, since the same address exists in all four tables.
  for (const auto& e : data) byKey[{e["reg_type"].get<std::string>(), e["address"].get<int>()}] = e["value"].get<int>();
  // Mirrors the values in presetEnds; the two lists have to change together.
  const std::map<std::pair<std::string, int>, int> expected = {{{"HoldingRegister", 0}, 0x2222},
                                                               {{"HoldingRegister", 65535}, 0x1111},
                                                               {{"InputRegister", 0}, 0x0404},
                                                               {{"Coil", 0}, 1},
                                                               {{"DiscreteInput", 0}, 1}};
  for (const auto& [key, value] : expected) {
    // The presence check comes before the lookup because operator[] on a map would insert a 0 for
    // a missing key.
    ASSERT_TRUE(byKey.count(key)) << key.first << " " << key.second << " " << data.dump();
    EXPECT_EQ(byKey[key], value) << key.first << " " << key.second;
  }
  // A write of three zeros at 65534 that was applied in part would leave entries here even though
  // the values are 0, so presence is checked and not value. As the stores are shared, no other
  // test in this process may write these coils or holding register 1.
  EXPECT_FALSE(byKey.count({"Coil", 65534}) || byKey.count({"Coil", 65535})) << data.dump();
  EXPECT_FALSE(byKey.count({"HoldingRegister", 1})) << data.dump();
}

// The values at address 0 are nonzero and differ from what the refused writes carry, so a wrap
// would show: 7,8 written at 65535 would turn register 0 from 0x2222 into 8, and three zeros at
// 65534 would switch coil 0 off. A set replaces an existing entry, so leftovers from other tests
// do not matter here.
void presetEnds(Commands& c, const char* setCommand) {
  for (const auto& [type, address, value] : {std::tuple{"HoldingRegister", 0, 0x2222},
                                             std::tuple{"HoldingRegister", 65535, 0x1111},
                                             std::tuple{"InputRegister", 0, 0x0404}, std::tuple{"Coil", 0, 1},
                                             std::tuple{"DiscreteInput", 0, 1}}) {
    ASSERT_TRUE(c.call(setCommand, {{"regType", type}, {"address", address}, {"value", value}}).ok);
  }
}

// mbpoll refuses to send a range past 65535 itself; it reads address 0 and
// the last address after the refusals, as a third master would.
void expectMbpollReadsTheEnds(const QStringList& link) {
  // `link` carries the arguments that differ between the transports: mode, port or serial
  // settings, and host or device. The poll itself is the same for both slaves.
  const auto lines = runToEnd("mbpoll", link + QStringList{"-0", "-1", "-t", "4", "-r", "0", "-c", "1"});
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find("[0]: \t8738"), std::string::npos) << all;  // 0x2222
}

TEST(ModbusTcpServer, RangesPastTheLastAddressAreIllegalAndTouchNothing) {
  TcpRig rig;
  ASSERT_TRUE(rig.started.ok) << rig.started.error;
  presetEnds(rig, "set_modbus_server_data");

  expectPastTheEndAnswers(pymodbusClient("tcp-client", rig.portText(), kPastTheEndOps));
  RawClient raw(rig.port);
  ASSERT_TRUE(raw.connected);
  // A refusal is 9 bytes over TCP: the 7-byte header, the function code with its high bit set, and
  // the exception code.
  EXPECT_EQ(raw.exchange(hex("0009 0000 0006 01 01 FFF0 0020"), 9).toHex(' '), hex("0009 0000 0003 01 81 02").toHex(' '));
  EXPECT_EQ(raw.exchange(hex("000A 0000 000B 01 10 FFFF 0002 04 0007 0008"), 9).toHex(' '),
            hex("000A 0000 0003 01 90 02").toHex(' '));
  EXPECT_EQ(raw.exchange(hex("000B 0000 0008 01 0F FFFF 0002 01 03"), 9).toHex(' '),
            hex("000B 0000 0003 01 8F 02").toHex(' '));
  expectAddressZeroUntouched(rig, "get_modbus_server_data");
  // Has to be counted before mbpoll runs, because its read of register 0 is served as well and
  // would add an event.
  EXPECT_EQ(rig.app.count("modbus-server-update"), 1) << "only the read of the last address was served";
  expectMbpollReadsTheEnds({"-m", "tcp", "-p", rig.portText(), "127.0.0.1"});
}

// ---- RTU slave ------------------------------------------------------------------

std::string peerPath(const PtyPair& pty) {
  // The pair keeps its other end next to the device under the name "peer". The slave opens the
  // device, and an outside master opens this path.
  return (std::filesystem::path(pty.device()).parent_path() / "peer").string();
}

TEST(ModbusRtuServer, AnswersItsUnitAndSurvivesBrokenFrames) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Commands c;
  LogWatch log;
  ASSERT_TRUE(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 1}}).ok);
  EXPECT_TRUE(log.has_prefix("Starting Modbus RTU server on " + pty.device() + " at 9600 baud (Slave ID: 1)"));
  EXPECT_EQ(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 1}}).error,
            "RTU Server is already running");
  ASSERT_TRUE(c.call("set_modbus_rtu_server_data", {{"regType", "HoldingRegister"}, {"address", 2}, {"value", 515}}).ok);
  const int eventsBefore = c.app.count("modbus-rtu-server-update");
  // RTU has no length header; frames are told apart by silence on the line, 3.5 characters or
  // about 4 ms at 9600 baud. Without a pause well above that, two writes could be taken for one
  // frame.
  const auto gap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };

  // A bad CRC and line noise are dropped; the next good frame is answered.
  QByteArray badCrc = rtu("01 03 0002 0001");
  // XOR with a nonzero value always changes the byte, so the CRC is certain to be wrong whatever
  // it was.
  badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x55);
  pty.write(badCrc);
  gap();
  pty.write(hex("FF 00 7E"));
  gap();
  // One silent wait covers both the bad CRC and the noise, since either would have put its answer
  // here.
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(300)).isEmpty());
  pty.write(rtu("01 03 0002 0001"));
  // Seven bytes: unit, function, byte count, two data bytes, two CRC bytes. The preset 515 is
  // 0x0203.
  EXPECT_EQ(pty.read(7).toHex(' '), rtu("01 03 02 0203").toHex(' '));
  gap();
  // Coil value 0x1234: exception 3, and the server goes on.
  pty.write(rtu("01 05 0000 1234"));
  EXPECT_EQ(pty.read(5).toHex(' '), rtu("01 85 03").toHex(' '));
  gap();
  // Another unit's request: silence. A broadcast write: applied, silence.
  pty.write(rtu("07 03 0002 0001"));
  gap();
  pty.write(rtu("00 06 0009 002A"));
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(300)).isEmpty());
  // A broadcast gets no answer, so the store is polled to learn when the write has been applied.
  // 0x002A is 42.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& e : c.call("get_modbus_rtu_server_data").value) {
      if (e["address"] == 9 && e["value"] == 42) return true;
    }
    return false;
  }));
  // The bad CRC, the noise, the refused coil value and the request for unit 7 add nothing.
  EXPECT_EQ(c.app.count("modbus-rtu-server-update") - eventsBefore, 2) << "the good read and the broadcast write";
  // Makes sure no error has been logged so far, so the wait below can only be met by the loss of
  // the port.
  EXPECT_FALSE(log.has_prefix("Modbus RTU server error"));
  pty.kill_socat();  // frees the peer side for nobody: the peers below use their own pair
  EXPECT_TRUE(wait_for([&] { return log.has_prefix("Modbus RTU server error: "); }))
      << "a port that goes away ends the server";
  // Polled because the state may be cleared slightly after the error is logged. The expected text
  // shows that the server ended by itself and a new start would not be blocked.
  EXPECT_TRUE(wait_for([&] { return c.call("stop_modbus_rtu_server").error == "RTU Server is not running"; }));
}

TEST(ModbusRtuServer, IndependentMastersOnAPseudoTerminal) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Commands c;
  // Set before the server is started: the store exists independently of a running slave.
  ASSERT_TRUE(c.call("set_modbus_rtu_server_data", {{"regType", "InputRegister"}, {"address", 5}, {"value", 4321}}).ok);
  ASSERT_TRUE(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 1}}).ok);
  const QString peer = QString::fromStdString(peerPath(pty));
  const auto answers = pymodbusClient("rtu-client", peer, {"16:100:11,12,13", "3:100:3", "4:5:1", "5:7:1", "1:7:1",
                                                           "3:100:1@3"});
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], (Json{{"ok", true}}));
  EXPECT_EQ(answers[1], (Json{{"ok", true}, {"values", values({11, 12, 13})}}));
  EXPECT_EQ(answers[2], (Json{{"ok", true}, {"values", values({4321})}}));
  EXPECT_EQ(answers[3], (Json{{"ok", true}}));
  EXPECT_EQ(answers[4], (Json{{"ok", true}, {"values", values({1})}}));
  // Only the failure is checked, without an exception code: nothing came back, so the master gave
  // up waiting.
  EXPECT_FALSE(answers[5]["ok"].get<bool>()) << "unit 3 is not this slave: no answer";

  const auto polled = runToEnd("mbpoll", {"-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-0", "-1", "-t", "4",
                                          "-r", "100", "-c", "3", peer});
  std::string all;
  for (const auto& l : polled) all += l + "\n";
  // Three registers are read from 100, so the middle one, 101, holds 12.
  EXPECT_NE(all.find("[101]:"), std::string::npos) << all;
  EXPECT_NE(all.find("12"), std::string::npos) << all;

  // Stop waits for the port: a start right after it succeeds.
  ASSERT_TRUE(c.call("stop_modbus_rtu_server").ok);
  EXPECT_EQ(c.call("stop_modbus_rtu_server").error, "RTU Server is not running");
  // The baud rate differs from the first start, so this also shows that the new settings are
  // accepted on the same device.
  ASSERT_TRUE(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 19200}, {"unitId", 1}}).ok);
  const auto again = pymodbusClient("rtu-client", peer, {"3:100:1"});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], (Json{{"ok", true}, {"values", values({11})}})) << "values survive a restart";
  EXPECT_TRUE(c.call("stop_modbus_rtu_server").ok);
}

TEST(ModbusRtuServer, RefusalsBeforeThePortIsOpened) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  {
    // The binding names the very device and baud rate requested below, so the refusal cannot come
    // from a mismatch: this mode keeps the slave off even on its bound port.
    Commands safe(gate::SafeSerialMode{gate::SafeSerialMode::Kind::SafeBound,
                                       gate::SafeSerialBinding{pty.device(), 9600, 8, 1, "none", "none"}});
    EXPECT_EQ(safe.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 1}}).error,
              "Modbus RTU serial I/O is disabled for Korvanstep safe startup");
  }
  Commands c;
  {
    // Holds the reservation from within the test, as another user of the port would. It is
    // released at the end of the block, so the device is free again for the last check.
    auto held = corvexa::PortReservation::try_acquire(pty.device());
    ASSERT_TRUE(held);
    const auto r = c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 1}});
    EXPECT_EQ(r.error.rfind("Failed to open port " + pty.device() + ": ", 0), 0u) << r.error;
  }
  const auto missing = c.call("start_modbus_rtu_server", {{"port", "/dev/nonexistent-modbus"}, {"baud", 9600}, {"unitId", 1}});
  EXPECT_EQ(missing.error.rfind("Failed to open port /dev/nonexistent-modbus: ", 0), 0u) << missing.error;
  EXPECT_EQ(c.call("stop_modbus_rtu_server").error, "RTU Server is not running") << "refusals leave the state empty";
  // 256 does not fit the one-byte unit id. The device is free by now, so the argument is the one
  // thing left to refuse.
  EXPECT_FALSE(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 256}}).ok);
}

TEST(ModbusRtuServer, RangesPastTheLastAddressAreIllegalAndTouchNothing) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Commands c;
  // The store outlives a server, so these values are still in place after the stop and restart
  // further down.
  presetEnds(c, "set_modbus_rtu_server_data");
  ASSERT_TRUE(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 9600}, {"unitId", 1}}).ok);
  const auto gap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };

  pty.write(rtu("01 01 FFF0 0020"));
  EXPECT_EQ(pty.read(5).toHex(' '), rtu("01 81 02").toHex(' '));
  gap();
  pty.write(rtu("01 10 FFFF 0002 04 0007 0008"));
  EXPECT_EQ(pty.read(5).toHex(' '), rtu("01 90 02").toHex(' '));
  gap();
  pty.write(rtu("01 03 FFFF 0002"));
  EXPECT_EQ(pty.read(5).toHex(' '), rtu("01 83 02").toHex(' '));
  gap();
  // A broadcast write past the end is refused silently: nothing changes either.
  pty.write(rtu("00 10 FFFF 0002 04 0007 0008"));
  // Silence alone would also follow an applied broadcast; expectAddressZeroUntouched below is what
  // proves that nothing was written.
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(300)).isEmpty());

  // The independent masters on a pair of their own.
  PtyPair masters;
  ASSERT_TRUE(masters.ok());
  // One RTU slave runs at a time, so the first has to stop before the second pair can be served.
  ASSERT_TRUE(c.call("stop_modbus_rtu_server").ok);
  ASSERT_TRUE(c.call("start_modbus_rtu_server", {{"port", masters.device()}, {"baud", 9600}, {"unitId", 1}}).ok);
  const QString peer = QString::fromStdString(peerPath(masters));
  expectPastTheEndAnswers(pymodbusClient("rtu-client", peer, kPastTheEndOps));
  expectAddressZeroUntouched(c, "get_modbus_rtu_server_data");
  // Counts over both server runs, since they share one Commands object. The raw refusals and the
  // broadcast add nothing, and mbpoll's read comes only after this line.
  EXPECT_EQ(c.app.count("modbus-rtu-server-update"), 1) << "only the read of the last address was served";
  expectMbpollReadsTheEnds({"-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", peer});
  EXPECT_TRUE(c.call("stop_modbus_rtu_server").ok);
}

// A page opened while a slave runs reads what it serves from these answers.
TEST(ModbusServerStatus, FollowsStartStopAndAPortThatGoesAway) {
  Commands c;
  const quint16 port = freePort();
  // The stopped TCP slave still reports a port, as 0, while the stopped RTU slave below reports
  // only that it is not running.
  EXPECT_EQ(c.call("get_modbus_server_status").value, (Json{{"running", false}, {"port", 0}}));
  ASSERT_TRUE(c.call("start_modbus_server", {{"port", port}}).ok);
  EXPECT_EQ(c.call("get_modbus_server_status").value, (Json{{"running", true}, {"port", port}}));
  ASSERT_TRUE(c.call("stop_modbus_server").ok);
  EXPECT_EQ(c.call("get_modbus_server_status").value, (Json{{"running", false}, {"port", 0}}));

  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LogWatch log;
  EXPECT_EQ(c.call("get_modbus_rtu_server_status").value, (Json{{"running", false}}));
  ASSERT_TRUE(c.call("start_modbus_rtu_server", {{"port", pty.device()}, {"baud", 19200}, {"unitId", 7}}).ok);
  // The baud rate and unit id differ from the 9600 and 1 used in most tests here, so an answer
  // built from fixed values would fail.
  EXPECT_EQ(c.call("get_modbus_rtu_server_status").value,
            (Json{{"running", true}, {"port", pty.device()}, {"baud", 19200}, {"unitId", 7}}));
  // Takes the device away without any stop command, so the status can only change if the slave
  // itself clears it.
  pty.kill_socat();
  EXPECT_TRUE(wait_for([&] { return log.has_prefix("Modbus RTU server error: "); }));
  EXPECT_TRUE(wait_for([&] { return c.call("get_modbus_rtu_server_status").value == Json{{"running", false}}; }))
      << "a slave that ended by itself is not shown running";
}

}  // namespace
