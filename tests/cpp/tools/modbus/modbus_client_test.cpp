// The Modbus client commands against pymodbus slaves (TCP on loopback, RTU on
// a socat pseudo-terminal), raw misbehaving peers, and our own TCP slave.
#include <gtest/gtest.h>

#include <chrono>

#include "modbus_support.h"
#include "pty_pair.h"

using namespace modbus_test;
using corvexa::test::PtyPair;

namespace {

TEST(ModbusTcpClient, AgainstPymodbus) {
  // The port number is chosen first and then handed to the peer, and the test goes on only once
  // the peer reports ready; connecting earlier could be refused.
  const quint16 port = freePort();
  PeerServer peer({"tcp-server", QString::number(port)});
  ASSERT_TRUE(peer.ready());
  TcpClientRig c;
  const Json t = c.target(port);
  struct Case {
    Json req;
    Json expected;
  };
  // The rows share one slave and run in order, so a write changes what later reads see. At the
  // start holding register n holds 100 + n, input register n holds 200 + n, and odd coils are on.
  // Moving or inserting a write means working out the reads after it again.
  const std::vector<Case> cases = {
      {request(t, 3, 0, 3), ok(values({100, 101, 102}))},
      {request(t, 4, 8, 2), ok(values({208, 209}))},
      {request(t, 1, 0, 10), ok(values({0, 1, 0, 1, 0, 1, 0, 1, 0, 1}))},
      {request(t, 2, 0, 3), ok(values({1, 0, 1}))},
      {request(t, 6, 4, 1, values({0})), ok()},
      {request(t, 3, 4, 1), ok(values({0}))},
      {request(t, 15, 0, 3, values({0, 1, 1})), ok()},
      {request(t, 1, 0, 4), ok(values({0, 1, 1, 1}))},
      {request(t, 5, 3, 1, values({0})), ok()},
      {request(t, 5, 5, 1, values({0})), ok()},
      {request(t, 5, 6, 1, values({1})), ok()},
      {request(t, 1, 3, 4), ok(values({0, 0, 0, 1}))},  // 3 off, 4 untouched, 5 off, 6 on
      {request(t, 16, 7, 2, values({65535, 1})), ok()},
      {request(t, 3, 7, 2), ok(values({65535, 1}))},
      {request(t, 3, 20, 1), err("Modbus Exception: IllegalDataAddress")},
      {request(t, 8, 0, 1), err("Unsupported function code")},
  };
  for (const auto& k : cases) {
    const auto r = c.send(k.req);
    // The command counts as successful even when the slave answers with an exception or the
    // function code is not supported: those are reported inside the value. Only the refusals
    // tested further down set the error of the command itself.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, k.expected) << k.req.dump();
    // Comparing two JSON values need not notice the order of their keys, so the first key is
    // checked separately.
    EXPECT_EQ(r.value.begin().key(), "success");
  }
}

TEST(ModbusTcpClient, RefusalsAndMisbehavingPeers) {
  TcpClientRig c;
  const quint16 closed = freePort();
  // The host must be a numeric address exactly as written: names are not looked up, blanks are not
  // trimmed, a bare IPv6 address is refused, and so is the short form 1, which some system parsers
  // read as an IPv4 address.
  for (const char* host : {"localhost", " 127.0.0.1", "::1", "127.0.0.1 ", "1"}) {
    Json t = c.target(closed);
    t["host"] = host;
    EXPECT_EQ(c.send(request(t, 3, 0, 1)).error, "Invalid address: invalid socket address syntax") << host;
  }
  Json v6 = c.target(closed);
  v6["host"] = "[::1]";
  // The brackets get past the syntax check, so this attempt reaches the connection step and fails
  // there, since nothing listens on the port.
  EXPECT_EQ(c.send(request(v6, 3, 0, 1)).error.rfind("Connection failed: ", 0), 0u) << "brackets make it an address";
  const auto refused = c.send(request(c.target(closed), 3, 0, 1));
  EXPECT_EQ(refused.error.rfind("Connection failed: ", 0), 0u) << refused.error;
  // Some reason must follow the prefix; its wording depends on the system, so only the length is
  // checked.
  EXPECT_GT(refused.error.size(), std::string("Connection failed: ").size());

  // A unit above 255, a register value above 65535 and an absent host are each refused while the
  // arguments are read, so port 502 need not have a listener.
  for (const Json& bad : {Json{{"host", "127.0.0.1"}, {"port", 502}, {"unit_id", 300}, {"function_code", 3},
                               {"address", 0}, {"quantity", 1}},
                          Json{{"host", "127.0.0.1"}, {"port", 502}, {"unit_id", 1}, {"function_code", 16},
                               {"address", 0}, {"quantity", 1}, {"values", values({65536})}},
                          Json{{"port", 502}, {"unit_id", 1}, {"function_code", 3}, {"address", 0}, {"quantity", 1}}}) {
    EXPECT_EQ(c.send(bad).error.rfind("invalid args `req` for command `modbus_client_request`: ", 0), 0u) << bad.dump();
  }

  const quint16 customPort = freePort();
  PeerServer custom({"raw-tcp-server", QString::number(customPort), "exception7"});
  ASSERT_TRUE(custom.ready());
  // Exception code 7 is reported by number instead of by name. It arrived as a proper reply, so it
  // stands in the value and not in the command's error.
  EXPECT_EQ(c.send(request(c.target(customPort), 3, 0, 1)).value, err("Modbus Exception: Custom(7)"));

  const quint16 silentPort = freePort();
  PeerServer silent({"raw-tcp-server", QString::number(silentPort), "silent"});
  ASSERT_TRUE(silent.ready());
  // A steady clock is used so that a change of the system time during the wait cannot upset the
  // limit checked below.
  const auto started = std::chrono::steady_clock::now();
  const auto r = c.send(request(c.target(silentPort), 3, 0, 1));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.value["success"].get<bool>());
  EXPECT_TRUE(r.value["error"].is_string());
  EXPECT_EQ(r.value, err("Request timeout."));
  EXPECT_LT(waited, std::chrono::seconds(8)) << "a silent slave does not keep the call pending";
}

TEST(ModbusTcpClient, AgainstOurOwnSlave) {
  TcpClientRig c;
  const quint16 port = freePort();
  ASSERT_TRUE(c.call("start_modbus_server", {{"port", port}}).ok);
  // Register 900 is set through the server command and 901 by a client write; one read then
  // returns both, which shows that commands and network requests work on the same data.
  ASSERT_TRUE(c.call("set_modbus_server_data", {{"regType", "HoldingRegister"}, {"address", 900}, {"value", 9}}).ok);
  // The slave answers unit 0 as well as 255. On a serial line unit 0 is the broadcast address and
  // gets no reply, so this holds for TCP only.
  EXPECT_EQ(c.send(request(c.target(port, 0), 16, 901, 1, values({10}))).value, ok());
  EXPECT_EQ(c.send(request(c.target(port, 255), 3, 900, 2)).value, ok(values({9, 10})));
  EXPECT_TRUE(c.call("stop_modbus_server").ok);
}

// ---- RTU ------------------------------------------------------------------------

TEST(ModbusRtuClient, AgainstPymodbusOnAPseudoTerminal) {
  // A pseudo-terminal pair stands in for the serial line: the client opens one end and the peer
  // the other, so no hardware is needed.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PeerServer peer({"rtu-server", peerPath(pty.device())});
  ASSERT_TRUE(peer.ready());
  Commands c;
  const Json t{{"port", pty.device()}, {"baud", 9600}, {"unit_id", 1}};
  auto send = [&](const Json& req) { return c.call("modbus_rtu_client_request", {{"req", req}}); };

  EXPECT_EQ(send(request(t, 3, 0, 2)).value, ok(values({100, 101})));
  EXPECT_EQ(send(request(t, 6, 9, 1, values({4242}))).value, ok());
  EXPECT_EQ(send(request(t, 3, 9, 1)).value, ok(values({4242})));
  EXPECT_EQ(send(request(t, 1, 0, 10)).value, ok(values({0, 1, 0, 1, 0, 1, 0, 1, 0, 1})));
  EXPECT_EQ(send(request(t, 4, 50, 1)).value, err("Modbus Exception: IllegalDataAddress"));
  EXPECT_EQ(send(request(t, 7, 0, 1)).value, err("Unsupported function code"));

  Json other = t;
  // A slave stays silent when it is addressed by another unit number, so the client can only learn
  // of it by running out of time.
  other["unit_id"] = 9;  // nobody answers unit 9
  const auto started = std::chrono::steady_clock::now();
  const auto silent = send(request(other, 3, 0, 1));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(silent.ok);
  EXPECT_FALSE(silent.value["success"].get<bool>());
  // The lower bound proves that the client really waited, with 50 ms of slack below the 500 ms
  // timeout; the upper bound leaves room for a slow machine while still catching a call that
  // hangs.
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  // The port was closed after each call: the next call opens it again.
  EXPECT_EQ(send(request(t, 3, 1, 1)).value, ok(values({101})));
}

// A slave whose reply bytes come at the pace of the line: a reply of 255
// bytes takes about 0.53 s at 4800 baud and 2.1 s at 1200, far beyond the
// 500 ms allowed between two bytes, and must still be read whole.
TEST(ModbusRtuClient, TheLongestReadsAtSlowRatesFromASlaveThatPacesItsBytes) {
  // Both reads carry 250 data bytes, from 125 registers of two bytes or 2000 coils at eight to a
  // byte. With unit, function, byte count and two CRC bytes the frame is 255 bytes long. The
  // patterns must match what the peer serves.
  Json holding = Json::array(), coils = Json::array();
  for (int n = 0; n < 125; ++n) holding.push_back((n * 7 + 3) % 65536);
  // Every third coil is on. Since 3 does not divide 8, neighbouring bytes differ, and a lost or
  // swapped byte shows up in the comparison.
  for (int n = 0; n < 2000; ++n) coils.push_back(n % 3 == 0 ? 1 : 0);
  // One timeout covering the whole reply would already cut it off at 4800 baud, so the client has
  // to measure the silence between bytes instead.
  for (int baud : {4800, 1200}) {
    SCOPED_TRACE(baud);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PeerServer peer({"paced-rtu-server", peerPath(pty.device()), QString::number(baud), "normal"});
    ASSERT_TRUE(peer.ready());
    Commands c;
    const Json t{{"port", pty.device()}, {"baud", baud}, {"unit_id", 1}};
    auto send = [&](const Json& req) { return c.call("modbus_rtu_client_request", {{"req", req}}); };
    const auto regs = send(request(t, 3, 0, 125));
    ASSERT_TRUE(regs.ok) << regs.error;
    EXPECT_EQ(regs.value, ok(holding));
    const auto bits = send(request(t, 1, 0, 2000));
    ASSERT_TRUE(bits.ok) << bits.error;
    EXPECT_EQ(bits.value, ok(coils));
  }
}

// Replies that do not answer the request asked (a read of 3 holding
// registers at 2, unit 1), from raw peers over TCP and over a paced line: each
// is an error that names what is wrong, never data.
TEST(ModbusClients, RepliesThatDoNotAnswerTheRequestAreErrors) {
  // The mode names the fault the raw peer puts into its reply. The same request goes over both
  // transports, and the expected texts differ only where the framing does.
  struct Case {
    const char* mode;
    std::string tcp;  // the start of the TCP client's error; empty: the case has no TCP form
    std::string rtu;  // the same for the RTU client
  } cases[] = {
      {"other-unit", "mismatching headers: request unit 1, response unit 7",
       "mismatching headers: request unit 1, response unit 7"},
      {"other-function", "mismatching function codes: request 3, response 4",
       "mismatching function codes: request 3, response 4"},
      {"other-transaction", "mismatching headers: request transaction 1, response transaction 2", ""},
      {"short-count", "invalid response: byte count 4 for 3 registers requested (6 expected)",
       "invalid response: byte count 4 for 3 registers requested (6 expected)"},
      {"long-count", "invalid response: byte count 8 for 3 registers requested (6 expected)",
       "invalid response: byte count 8 for 3 registers requested (6 expected)"},
      // Over TCP the header's length frames the reply, so the missing bytes
      // show against the byte count; on a line the byte count frames it, so
      // the reply is cut short.
      {"count-disagrees", "invalid response: the byte count does not match the data", "Request timeout: the reply stopped after"},
      {"long-header", "invalid response: a header length of 300", ""},
      // The server goes away instead of answering, or half-way through.
      {"hang-up", "Connection closed by the server before a reply", ""},
      {"cut-short", "Connection closed by the server after 10 bytes of the reply", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    // Compares only the start of the message, since some texts go on with details. An ASSERT
    // inside the lambda leaves just the lambda, so the rest of the loop still runs.
    auto expectError = [](const CommandResult& r, const std::string& prefix) {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_FALSE(r.value["success"].get<bool>()) << r.value.dump();
      // Data must be null, so a caller that overlooks the success flag cannot take the bad reply
      // for register values.
      EXPECT_TRUE(r.value["data"].is_null());
      const std::string text = r.value["error"].is_string() ? r.value["error"].get<std::string>() : "";
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    };
    {
      const quint16 port = freePort();
      PeerServer peer({"raw-tcp-server", QString::number(port), k.mode});
      ASSERT_TRUE(peer.ready());
      // A new client for each case starts its transaction numbers afresh, which is why the
      // expected text can name request transaction 1.
      TcpClientRig c;
      expectError(c.send(request(c.target(port), 3, 2, 3)), k.tcp);
    }
    // Transaction numbers, the header length and a closed connection belong to TCP alone and have
    // no counterpart on a serial line.
    if (k.rtu.empty()) continue;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PeerServer peer({"paced-rtu-server", peerPath(pty.device()), "19200", k.mode});
    ASSERT_TRUE(peer.ready());
    Commands c;
    const Json t{{"port", pty.device()}, {"baud", 19200}, {"unit_id", 1}};
    expectError(c.call("modbus_rtu_client_request", {{"req", request(t, 3, 2, 3)}}), k.rtu);
  }
}

// Write replies that do not echo the write asked (at address 16), from raw
// slaves over TCP and over a paced line: each is an error that names what was
// sent and what came back. The same slaves echo every write right when no
// fault is asked for, and then each write succeeds.
TEST(ModbusClients, WriteRepliesThatDoNotEchoTheWriteAreErrors) {
  // The shared start of every expected message. What follows names the value for single writes
  // (functions 5 and 6) and the quantity for multiple writes (15 and 16), because that is what
  // their replies echo.
  const std::string sent = "invalid response: the reply does not echo the write: sent address 16 ";
  const Json tenCoils = valuesOf(10, [](int i) { return i % 2; });
  struct Case {
    std::string mode;
    int fc;
    int quantity;
    Json values;
    std::string error;
  };
  // Each fault moves one field by one step: 0x1234 comes back as 0x1235, address 16 as 17,
  // quantity 10 as 9 or 11, and a coil as its opposite. A check of the function code alone would
  // let all of these through.
  const std::vector<Case> cases = {
      {"echo-value", 6, 1, values({0x1234}), sent + "value 4660 (0x1234), reply address 16 value 4661 (0x1235)"},
      {"echo-address", 6, 1, values({0x1234}), sent + "value 4660 (0x1234), reply address 17 value 4660 (0x1234)"},
      {"echo-value", 5, 1, values({1}), sent + "value ON, reply address 16 value OFF"},
      {"echo-value", 5, 1, values({0}), sent + "value OFF, reply address 16 value ON"},
      {"echo-address", 5, 1, values({1}), sent + "value ON, reply address 17 value ON"},
      {"echo-fewer", 16, 2, values({1, 2}), sent + "quantity 2, reply address 16 quantity 1"},
      {"echo-more", 16, 2, values({1, 2}), sent + "quantity 2, reply address 16 quantity 3"},
      {"echo-address", 16, 2, values({1, 2}), sent + "quantity 2, reply address 17 quantity 2"},
      {"echo-more", 15, 10, tenCoils, sent + "quantity 10, reply address 16 quantity 11"},
      {"echo-fewer", 15, 10, tenCoils, sent + "quantity 10, reply address 16 quantity 9"},
      {"echo-address", 15, 10, tenCoils, sent + "quantity 10, reply address 17 quantity 10"},
  };
  // The mode is fixed when a peer starts, so each mode gets its own TCP and serial peer, and the
  // cases that need it share them.
  for (const std::string mode : {"normal", "echo-value", "echo-address", "echo-fewer", "echo-more"}) {
    SCOPED_TRACE(mode);
    const quint16 port = freePort();
    PeerServer tcpPeer({"raw-tcp-server", QString::number(port), QString::fromStdString(mode)});
    ASSERT_TRUE(tcpPeer.ready());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PeerServer rtuPeer({"paced-rtu-server", peerPath(pty.device()), "19200", QString::fromStdString(mode)});
    ASSERT_TRUE(rtuPeer.ready());
    TcpClientRig tcp;
    RtuClientRig rtu(pty.device(), 19200);
    for (const auto& k : cases) {
      // Under normal every case runs and must succeed, which shows that the requests themselves
      // are good and only the altered echo makes them fail. Under a fault only the cases written
      // for it run.
      if (mode != "normal" && k.mode != mode) continue;
      SCOPED_TRACE("FC" + std::to_string(k.fc) + " " + k.values.dump());
      // The same result is expected from both transports, so the echo check has to word its
      // message alike for TCP and serial.
      const Json expected = mode == "normal" ? ok() : err(k.error);
      const auto overTcp = tcp.send(request(tcp.target(port), k.fc, 16, k.quantity, k.values));
      ASSERT_TRUE(overTcp.ok) << overTcp.error;
      EXPECT_EQ(overTcp.value, expected);
      const auto overRtu = rtu.send(request(rtu.target(), k.fc, 16, k.quantity, k.values));
      ASSERT_TRUE(overRtu.ok) << overRtu.error;
      EXPECT_EQ(overRtu.value, expected);
    }
  }
}

// The largest writes the protocol carries (123 registers, 1968 coils: frames
// of 255 bytes on a line) go through to pymodbus and read back as written.
TEST(ModbusClients, TheLargestLegalWritesRoundTripThroughPymodbus) {
  // The first register holds the largest 16-bit value. The others rise in steps of 523, which
  // alters both bytes, so swapped bytes or shifted registers would be noticed.
  const Json registers = valuesOf(123, [](int i) { return i == 0 ? 65535 : (i * 523) % 65536; });
  const Json coils = valuesOf(1968, [](int i) { return i % 3 == 1 ? 1 : 0; });
  // A generic lambda, because the two rigs are separate types that share only a send taking the
  // same request form. Each write is read back: a success reply alone would not prove that the
  // slave stored the values.
  auto roundTrip = [&](auto& rig, const Json& target) {
    EXPECT_EQ(rig.send(request(target, 16, 0, 123, registers)).value, ok());
    EXPECT_EQ(rig.send(request(target, 3, 0, 123)).value, ok(registers));
    // Starting at 32, the 1968 coils end at address 1999, which fits the 2000 handed to the peer.
    // A higher start would run past that figure.
    EXPECT_EQ(rig.send(request(target, 15, 32, 1968, coils)).value, ok());
    EXPECT_EQ(rig.send(request(target, 1, 32, 1968)).value, ok(coils));
  };
  {
    SCOPED_TRACE("TCP");
    const quint16 port = freePort();
    PeerServer peer({"tcp-server", QString::number(port), "2000"});
    ASSERT_TRUE(peer.ready());
    TcpClientRig tcp;
    roundTrip(tcp, tcp.target(port));
  }
  SCOPED_TRACE("RTU");
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PeerServer peer({"rtu-server", peerPath(pty.device()), "2000"});
  ASSERT_TRUE(peer.ready());
  RtuClientRig rtu(pty.device());
  roundTrip(rtu, rtu.target());
}

TEST(ModbusRtuClient, RefusedBeforeTheExchange) {
  Commands c;
  auto send = [&](Commands& k, const Json& req) { return k.call("modbus_rtu_client_request", {{"req", req}}); };
  // The device path does not exist, so the error shows how far each call got: a text about opening
  // the port means that the earlier checks were passed.
  const Json missing{{"port", "/dev/nonexistent-modbus"}, {"baud", 9600}, {"unit_id", 1}};
  const auto r = send(c, request(missing, 7, 0, 1));
  EXPECT_EQ(r.error.rfind("Failed to open port /dev/nonexistent-modbus: ", 0), 0u)
      << "a port that cannot be opened is refused even for an unsupported code";

  // The mode is bound to another port than the one requested. The answer speaks of the disabled
  // serial I/O and not of a failed open, so the mode is checked before the port is touched.
  Commands safe(gate::SafeSerialMode{gate::SafeSerialMode::Kind::SafeBound,
                                     gate::SafeSerialBinding{"/dev/ttyS0", 9600, 8, 1, "none", "none"}});
  EXPECT_EQ(send(safe, request(missing, 3, 0, 1)).error, "Modbus RTU serial I/O is disabled for Korvanstep safe startup");
  Json wide = missing;
  // Unit 300 does not fit a byte. The error concerns the arguments although the port does not
  // exist either, so the request is read in full before any attempt to open the port.
  wide["unit_id"] = 300;
  EXPECT_EQ(send(c, request(wide, 3, 0, 1)).error.rfind("invalid args `req`", 0), 0u);
}

}  // namespace
