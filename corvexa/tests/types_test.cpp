#include <gtest/gtest.h>

#include "link/types.h"

using namespace corvexa;

TEST(Types, BytesToHex) {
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

TEST(Types, ParseDatatime) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01 00:00:01.000", 1000},
      {"2026-03-07 09:04:05.007", 1772874245007},
      {"1969-12-31 23:59:59.999", -1},
      {"2024-02-29 12:00:00.000", 1709208000000},
      {"", std::nullopt},
      {"2026-03-07 09:04:05.007 ", std::nullopt},
      {"2026-02-30 00:00:00.000", std::nullopt},
      {"2025-02-29 00:00:00.000", std::nullopt},
      {"2026-03-07 24:00:00.000", std::nullopt},
      {"2026-03-07 09:04:05", std::nullopt},
      {"2026-03-07T09:04:05.007", std::nullopt},
      {"2026-3-07 09:04:05.0070", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_datatime_ms(c.text), c.ms) << c.text;
}

TEST(Types, FormatDatatimeTruncatesAndRoundTrips) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(milliseconds(1772874245007) + microseconds(800));
  const std::string text = format_datatime(t);
  ASSERT_EQ(text.size(), 23u) << text;
  EXPECT_EQ(text.substr(19), ".007");  // truncated, not rounded
  EXPECT_TRUE(parse_datatime_ms(text).has_value());
  EXPECT_TRUE(parse_datatime_ms(current_datatime()).has_value());
}

TEST(Types, FormatTimeDiffSequence) {
  std::atomic<std::int64_t> last{0};
  const std::int64_t t0 = 1772874245007;
  EXPECT_EQ(format_time_diff(t0, last), "");
  EXPECT_EQ(format_time_diff(t0 + 52, last), "+0.052");
  EXPECT_EQ(format_time_diff(t0 + 52, last), "+0.000");
  EXPECT_EQ(format_time_diff(t0 + 52 - 1250, last), "-1.250");
  EXPECT_EQ(format_time_diff(t0 - 1198 + 3723004, last), "+3723.004");
}

TEST(Types, PayloadJsonKeepsFieldOrder) {
  TransportData d;
  d.source = DataSource::Bluetooth;
  d.datatime = "2026-03-07 09:04:05.007";
  d.hex = "41";
  d.id = 4294967295u;
  d.direction = "rx";
  EXPECT_EQ(to_json(d).dump(),
            R"({"source":1,"datatime":"2026-03-07 09:04:05.007","segments":[],"hex":"41","id":4294967295,"time_diff":"","direction":"rx"})");
  TextSegment s{"a", "61", 31, 0, true, false, true};
  EXPECT_EQ(to_json(s).dump(), R"({"text":"a","hex":"61","fg":31,"bg":0,"bold":true,"dim":false,"underline":true})");
  EXPECT_EQ(to_json(ConnectionStatus{false, DataSource::Serial}).dump(), R"({"connected":false,"source":0})");
}
