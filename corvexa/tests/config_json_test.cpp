/*
 * Pins the exact texts that come out when JSON is read into transport and serial configurations. A
 * table row goes through parse_json_keep_duplicates and then a reader, and comes back as one
 * string: `ok`, the reader's error, or the parser's error behind a `parse: ` prefix, so a single
 * string comparison covers both success and failure. The later tests look at the values read, at a
 * document parsed beforehand by Json::parse, and at how the parser treats repeated keys and
 * cut-off text. The tests share no state.
 */
#include <gtest/gtest.h>

#include "link/config_json.h"

using namespace corvexa;

namespace {
// The prefix keeps a row that already fails in the parser from matching a message expected of the
// reader.
std::string transport_error(const char* text) {
  auto node = parse_json_keep_duplicates(text);
  if (!node) return "parse: " + node.error();
  auto r = read_transport_config(*node);
  return r ? std::string("ok") : r.error();
}
std::string serial_error(const char* text) {
  auto node = parse_json_keep_duplicates(text);
  if (!node) return "parse: " + node.error();
  auto r = read_serial_config(*node);
  return r ? std::string("ok") : r.error();
}
}  // namespace

TEST(ConfigJson, ReadingFailuresTable) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // The rows also fix which check comes first: 255 fits a u8 and fails as an unknown source, while
  // 256 and -1 fail at the integer range. Keys are case-sensitive, so `Source` leaves `source`
  // missing. A repeated key is an error even when both values are null. Arrays are read by
  // position and need the exact element count: one element is too short for three, four is too
  // long.
  const Case cases[] = {
      {R"({"source":0})", "ok"},
      {R"({"source":4})", "invalid value: 4, expected one of: 0, 1, 2, 3"},
      {R"({"source":255})", "invalid value: 255, expected one of: 0, 1, 2, 3"},
      {R"({"source":256})", "invalid value: integer `256`, expected u8"},
      {R"({"source":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"source":"1"})", R"(invalid type: string "1", expected u8)"},
      {R"({"source":null})", "invalid type: null, expected u8"},
      {R"({"source":1.5})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"serial":null})", "missing field `source`"},
      {R"({"source":0,"source":1})", "duplicate field `source`"},
      {R"({"source":0,"serial":null,"serial":null})", "duplicate field `serial`"},
      {R"({"Source":0})", "missing field `source`"},
      {R"({"source":0,"serial":"COM3"})", R"(invalid type: string "COM3", expected struct SerialConfig)"},
      {R"({"source":1,"bluetooth":true})", "invalid type: boolean `true`, expected struct BluetoothConnectConfig"},
      {R"({"source":1,"bluetooth":{"device_name":"x"}})", "missing field `device_id`"},
      {R"({"source":1,"bluetooth":{"device_id":"a","service_uuid":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"source":0,"serial":{"port":"COM3","baud":9600,"data_bits":8,"stop_bits":1}})",
       "missing field `parity_bits`"},
      {R"({"source":0,"serial":{"port":"COM3","baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0,"port":"x"}})",
       "duplicate field `port`"},
      {"[0]", "invalid length 1, expected struct TransportConfig with 3 elements"},
      {"[0,null,null,1]", "invalid length 4, expected fewer elements in array"},
      {R"([1,null,["dev",null,null,null,null]])", "ok"},
      {R"([1,null,["dev"]])", "invalid length 1, expected struct BluetoothConnectConfig with 5 elements"},
      {"7", "invalid type: integer `7`, expected struct TransportConfig"},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed JSON names the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(transport_error(c.json), c.expected) << c.json;
}

TEST(ConfigJson, SerialConfigFailuresTable) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // An unknown key such as `flow_control` is ignored. A fraction fails by type, but 5000000000 is
  // an integer above the u32 limit of 4294967295 and fails by value. With several fields absent,
  // as in `{"baud":9600}`, `port` is the one reported.
  const Case cases[] = {
      {R"({"port":"COM3","baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0,"flow_control":"none"})", "ok"},
      {R"({"port":"COM3","baud":9600.5,"data_bits":8,"stop_bits":1,"parity_bits":0})",
       "invalid type: floating point `9600.5`, expected u32"},
      {R"({"port":"COM3","baud":5000000000,"data_bits":8,"stop_bits":1,"parity_bits":0})",
       "invalid value: integer `5000000000`, expected u32"},
      {R"({"port":3,"baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0})",
       "invalid type: integer `3`, expected a string"},
      {R"({"baud":9600})", "missing field `port`"},
      {R"({"port":"COM3","baud":9600,"data_bits":256,"stop_bits":1,"parity_bits":0})",
       "invalid value: integer `256`, expected u8"},
      {R"(["COM3",9600,8,1])", "invalid length 4, expected struct SerialConfig with 5 elements"},
      {R"(["COM3",9600,8,1,0])", "ok"},
      {R"(["COM3",9600,8,1,0,0])", "invalid length 6, expected fewer elements in array"},
      {R"("COM3")", R"(invalid type: string "COM3", expected struct SerialConfig)"},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_error(c.json), c.expected) << c.json;
}

TEST(ConfigJson, ReadsBothMembersAndOptionalTexts) {
  // The keys come in an unusual order, with `source` last and a nested unknown value between the
  // two members, so reading may depend neither on order nor on unknown values being flat.
  auto node = parse_json_keep_duplicates(
      R"({"bluetooth":{"device_id":"AA:BB","rx_characteristic_uuid":null,"tx_characteristic_uuid":"t"},"extra":[1,{"x":{}}],)"
      R"("serial":{"port":" com3 ","baud":115200,"data_bits":8,"stop_bits":1,"parity_bits":2},"source":0})");
  ASSERT_TRUE(node);
  auto cfg = read_transport_config(*node);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->source, DataSource::Serial);
  ASSERT_TRUE(cfg->serial);
  // The blanks around the port survive reading; nothing is trimmed at this stage.
  EXPECT_EQ(cfg->serial->port, " com3 ");
  EXPECT_EQ(cfg->serial->parity_bits, 2);
  ASSERT_TRUE(cfg->bluetooth);
  EXPECT_EQ(cfg->bluetooth->device_id, "AA:BB");
  // An explicit null reads as an absent optional, just like a key that is not there.
  EXPECT_FALSE(cfg->bluetooth->rx_characteristic_uuid);
  EXPECT_EQ(cfg->bluetooth->tx_characteristic_uuid, "t");

  // A value the dispatcher already parsed reads the same way.
  auto parsed = read_transport_config(Json::parse(R"({"source":3})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->source, DataSource::Http);
  EXPECT_FALSE(parsed->serial);
}

TEST(ConfigJson, ArgumentTextsAndParserErrors) {
  EXPECT_EQ(invalid_args_text("config", "transport_connect", "missing field `source`"),
            "invalid args `config` for command `transport_connect`: missing field `source`");
  // Text that ends after the colon yields an error result, not a node.
  EXPECT_FALSE(parse_json_keep_duplicates("{\"source\":").has_value());
  // The parser accepts the repeated key, and find answers with the later entry: the first member
  // found is `b`, not `a`.
  auto node = parse_json_keep_duplicates(R"({"config":{"a":1},"config":{"b":2}})");
  ASSERT_TRUE(node);
  ASSERT_NE(node->find("config"), nullptr);
  EXPECT_EQ(node->find("config")->members.front().first, "b");
}
