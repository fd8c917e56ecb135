// Requests the Modbus client commands refuse before any byte leaves. The
// limits and texts are read here from the front-end's own files (the table
// the page's form checks with and the English catalog it shows the refusals
// from), not from the native build of them, so the native checks are held to
// the form's.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "modbus_support.h"
#include "pty_pair.h"
#include "tools/modbus/client.h"
#include "tools/modbus/request_rules.h"

using namespace modbus_test;
using corvexa::test::PtyPair;
namespace mb = belvarin::tools::modbus;

namespace {

Json readJson(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

struct FormTable {
  Json rules = readJson(MODBUS_REQUEST_RULES);

  // The form's text for a refusal ("quantity", "values"): its catalog key is
  // "<namespace>.<member>...", the namespace naming the catalog file.
  std::string text(const std::string& refusal) const {
    const std::string key = rules.at("refusals").at(refusal).get<std::string>();
    const auto dot = key.find('.');
    Json node = readJson(std::string(EN_CATALOG_DIR) + "/" + key.substr(0, dot) + ".json");
    std::string rest = key.substr(dot + 1);
    for (std::size_t at; (at = rest.find('.')) != std::string::npos; rest = rest.substr(at + 1)) {
      node = node.at(rest.substr(0, at));
    }
    return node.at(rest).get<std::string>();
  }
};

// Every function of the table at and just past each of its bounds.
TEST(ModbusRequestRules, TheNativeChecksFollowTheFormsTable) {
  const FormTable form;
  const std::string quantity = form.text("quantity"), values = form.text("values");
  const auto space = form.rules.at("addressSpace").get<int>();
  ASSERT_EQ(form.rules.at("functions").size(), 8u);
  for (const Json& f : form.rules.at("functions")) {
    const int fc = f.at("code").get<int>();
    const int maxQuantity = f.at("maxQuantity").get<int>();
    const std::string rule = f.at("values").get<std::string>();
    const int maxValue = f.value("maxValue", 0);
    SCOPED_TRACE("FC" + std::to_string(fc));
    // The item count: one for a single write, whatever its quantity field says.
    const bool single = rule == "one";
    const int most = single ? 1 : maxQuantity;
    auto refusal = [&](int address, int qty, std::optional<std::vector<std::uint16_t>> vals) {
      return mb::request_refusal(mb::ExchangeRequest{static_cast<std::uint8_t>(fc), static_cast<std::uint16_t>(address),
                                                     static_cast<std::uint16_t>(qty), std::move(vals)});
    };
    auto fill = [&](int n, int v) -> std::optional<std::vector<std::uint16_t>> {
      if (rule == "none") return std::nullopt;
      return std::vector<std::uint16_t>(static_cast<std::size_t>(n), static_cast<std::uint16_t>(v));
    };
    const int qty = single ? 99 : most;

    EXPECT_EQ(refusal(0, qty, fill(most, maxValue)), std::nullopt) << "the largest request";
    EXPECT_EQ(refusal(space - most, qty, fill(most, maxValue)), std::nullopt) << "ending at the last address";
    // (A single write's address field cannot reach past the last address.)
    if (space - most + 1 <= 65535) {
      EXPECT_EQ(refusal(space - most + 1, qty, fill(most, maxValue)), quantity) << "one past the last address";
    }
    if (!single) {
      EXPECT_EQ(refusal(0, most + 1, fill(most + 1, 0)), quantity);
      EXPECT_EQ(refusal(0, 0, fill(0, 0)), quantity);
    }
    if (rule == "none") {
      EXPECT_EQ(refusal(0, 1, std::vector<std::uint16_t>{}), std::nullopt) << "an empty list carries nothing";
      EXPECT_EQ(refusal(0, 1, std::vector<std::uint16_t>{0}), values);
      continue;
    }
    EXPECT_EQ(refusal(0, qty, fill(most - 1, 0)), values) << "one value too few";
    EXPECT_EQ(refusal(0, qty, fill(most + 1, 0)), values) << "one value too many";
    EXPECT_EQ(refusal(0, qty, std::nullopt), values) << "no values";
    if (maxValue < 65535) {
      EXPECT_EQ(refusal(0, qty, fill(most, maxValue + 1)), values) << "a value past its range";
    }
  }
  EXPECT_EQ(mb::request_refusal(mb::ExchangeRequest{8, 0, 0, std::vector<std::uint16_t>{1, 2}}), std::nullopt)
      << "a code outside the table is answered as unsupported, not refused";
}

// Requests the protocol cannot carry, through both native commands: each is
// refused with the form's text, and the peer gets no connection (TCP) and no
// byte (RTU). A request that may be sent reaches the same peers.
TEST(ModbusRequestRules, RequestsTheProtocolCannotCarryAreRefusedBeforeAnyByteLeaves) {
  const FormTable form;
  auto index = [](int i) { return i; };
  auto alternate = [](int i) { return i % 2; };
  struct Case {
    int fc;
    int address;
    int quantity;
    Json values;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {16, 0, 200, valuesOf(200, index), "quantity"},  // would be a byte count of 400 in one byte
      {16, 0, 128, valuesOf(128, index), "quantity"},  // a byte count of 256, written as 0
      {16, 0, 124, valuesOf(124, index), "quantity"},  // one register past a 253-byte PDU
      {15, 0, 3000, valuesOf(3000, alternate), "quantity"},
      {15, 0, 1969, valuesOf(1969, alternate), "quantity"},
      {15, 0, 0, Json::array(), "quantity"},
      {1, 0, 2001, nullptr, "quantity"},
      {2, 0, 2001, nullptr, "quantity"},
      {3, 0, 0, nullptr, "quantity"},
      {4, 0, 126, nullptr, "quantity"},
      {1, 0, 0, nullptr, "quantity"},
      {3, 65535, 2, nullptr, "quantity"},
      {16, 65500, 100, valuesOf(100, index), "quantity"},
      {16, 0, 1, nullptr, "values"},
      {16, 0, 2, values({1}), "values"},
      {6, 0, 1, values({1, 2}), "values"},
      {6, 0, 1, nullptr, "values"},
      {5, 0, 1, Json::array(), "values"},
      {5, 0, 1, values({2}), "values"},
      {15, 0, 10, values({0, 1, 1}), "values"},
      {15, 0, 2, values({1, 2}), "values"},
      {3, 0, 1, values({1}), "values"},
  };

  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  TcpClientRig tcp;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  RtuClientRig rtu(pty.device());
  for (const auto& k : cases) {
    SCOPED_TRACE("FC" + std::to_string(k.fc) + " at " + std::to_string(k.address) + " quantity " +
                 std::to_string(k.quantity) + " values " + (k.values.is_array() ? std::to_string(k.values.size()) : "none"));
    const std::string text = form.text(k.refusal);
    const auto overTcp = tcp.send(request(tcp.target(probe.serverPort()), k.fc, k.address, k.quantity, k.values));
    EXPECT_FALSE(overTcp.ok);
    EXPECT_EQ(overTcp.error, text);
    EXPECT_FALSE(probe.waitForNewConnection(0)) << "no connection was made";
    const auto overRtu = rtu.send(request(rtu.target(), k.fc, k.address, k.quantity, k.values));
    EXPECT_FALSE(overRtu.ok);
    EXPECT_EQ(overRtu.error, text);
    EXPECT_EQ(pty.read(1, std::chrono::milliseconds(100)).size(), 0) << "no byte reached the line";
  }

  // The same peers see what may be sent: an unsupported code connects and
  // sends nothing; a read goes out on the line (and is never answered).
  EXPECT_EQ(tcp.send(request(tcp.target(probe.serverPort()), 8, 0, 1)).value, err("Unsupported function code"));
  EXPECT_TRUE(probe.waitForNewConnection(5000));
  EXPECT_EQ(rtu.send(request(rtu.target(), 3, 0, 1)).value, err("Request timeout."));
  EXPECT_EQ(pty.read(8).toHex(' ').toStdString(), "01 03 00 00 00 01 84 0a");
}

}  // namespace
