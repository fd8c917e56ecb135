/*
 * Pins the exact texts, numbers and JSON that the link helpers produce, so a changed wording,
 * rounding or field order fails a comparison. The cases call plain functions on fixed inputs and
 * need no port or thread. State passes between checks only where time differences are taken,
 * through the atomic cell handed to each call.
 */
#include <gtest/gtest.h>

#include "link/types.h"

using namespace corvexa;

TEST(Types, BytesToHex) {
  // The length is given because the first byte is zero; read as a C string, the array would end up
  // empty.
  const QByteArray bytes("\x00\x1A\xFF", 3);
  EXPECT_EQ(bytes_to_hex(bytes), "001AFF");
  EXPECT_EQ(bytes_to_hex(bytes, false), "001aff");
  EXPECT_EQ(bytes_to_hex(QByteArray()), "");
}

TEST(Types, ErrorDisplayTexts) {
  EXPECT_EQ(fmt_transport_error(TransportError::connection_failed("Missing serial config")),
            "连接失败: Missing serial config");
  EXPECT_EQ(fmt_transport_error(TransportError::send_failed("串口未打开")), "发送失败: 串口未打开");
  EXPECT_EQ(fmt_transport_error(TransportError::receive_failed("x")), "接收失败: x");
  EXPECT_EQ(fmt_transport_error(TransportError::not_initialized()), "传输层未初始化");
  EXPECT_EQ(fmt_transport_error(TransportError::other("暂不支持此数据源类型")), "其他错误: 暂不支持此数据源类型");
}

TEST(Types, SourceNamesAndMeta) {
  EXPECT_EQ(data_source_name(DataSource::WiFi), "WiFi");
  EXPECT_STREQ(DataSourceMeta[2].label, "wi_fi");
  EXPECT_EQ(data_source_from_number(3), DataSource::Http);
  EXPECT_EQ(data_source_from_number(4), std::nullopt);
}

TEST(Types, TimeMsTruncates) {
  using namespace std::chrono;
  // The extra 800 microseconds are dropped; rounding to nearest would give a value ending in 008.
  EXPECT_EQ(to_time_ms(system_clock::time_point(milliseconds(1772874245007) + microseconds(800))), 1772874245007);
  EXPECT_GT(current_time_ms(), 1772874245007);
}

TEST(Types, TimeSinceLastPerCell) {
  std::atomic<std::int64_t> last{0};
  std::atomic<std::int64_t> other{0};
  const std::int64_t t0 = 1772874245007;
  EXPECT_EQ(time_since_last(t0, last), std::nullopt);
  EXPECT_EQ(time_since_last(t0 + 52, last), 52);
  // Order matters from here: each call returns the distance to the time stored by the previous
  // one, then stores its own.
  EXPECT_EQ(time_since_last(t0 + 52, last), 0);
  EXPECT_EQ(time_since_last(t0 + 52 - 1250, last), -1250);
  // A second cell knows nothing of the first.
  EXPECT_EQ(time_since_last(t0 + 9000, other), std::nullopt);
  // The backward step left t0 - 1198 in the cell, so the last three terms cancel and the result is
  // exactly 3723004.
  EXPECT_EQ(time_since_last(t0 - 1198 + 3723004, last), 3723004 - 1198 - 52 + 1250);
}

TEST(Types, PayloadJsonKeepsFieldOrder) {
  TransportData d;
  d.source = DataSource::Bluetooth;
  d.time_ms = 1772874245007;
  d.hex = "41";
  d.id = 4294967295u;
  d.direction = "rx";
  EXPECT_EQ(to_json(d).dump(),
            R"({"source":1,"time_ms":1772874245007,"segments":[],"hex":"41","id":4294967295,"time_diff_ms":null,"direction":"rx"})");
  d.time_diff_ms = -3;
  EXPECT_EQ(to_json(d)["time_diff_ms"], -3);
  TextSegment s{"a", 2, 3, 31, 0, true, false, true};
  EXPECT_EQ(to_json(s).dump(), R"({"text":"a","start":2,"end":3,"fg":31,"bg":0,"bold":true,"dim":false,"underline":true})");
  EXPECT_EQ(to_json(ConnectionStatus{false, DataSource::Serial}).dump(), R"({"connected":false,"source":0})");
}
