#include "link/types.h"

#include <cstdio>
#include <ctime>

namespace corvexa {

std::string_view data_source_name(DataSource source) {
  switch (source) {
    case DataSource::Serial: return "Serial";
    case DataSource::Bluetooth: return "Bluetooth";
    case DataSource::WiFi: return "WiFi";
    case DataSource::Http: return "Http";
  }
  return "Serial";
}

std::optional<DataSource> data_source_from_number(unsigned value) {
  if (value > 3) return std::nullopt;
  return static_cast<DataSource>(value);
}

std::string fmt_transport_error(const TransportError& error) {
  switch (error.kind()) {
    case TransportError::Kind::ConnectionFailed: return "连接失败: " + error.text();
    case TransportError::Kind::SendFailed: return "发送失败: " + error.text();
    case TransportError::Kind::ReceiveFailed: return "接收失败: " + error.text();
    case TransportError::Kind::NotInitialized: return "传输层未初始化";
    case TransportError::Kind::Other: return "其他错误: " + error.text();
  }
  return {};
}

std::string bytes_to_hex(QByteArrayView bytes, bool upper_case) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char* digits = upper_case ? kUpper : kLower;
  std::string out;
  out.resize(static_cast<std::size_t>(bytes.size()) * 2);
  std::size_t i = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out[i++] = digits[b >> 4];
    out[i++] = digits[b & 0x0F];
  }
  return out;
}

std::string format_datatime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  if (millis < 0) {  // before 1970: keep the sub-second part positive
    secs -= seconds(1);
    millis += 1000;
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return buf;
}

std::string current_datatime() { return format_datatime(std::chrono::system_clock::now()); }

namespace {
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}
}  // namespace

std::optional<std::int64_t> parse_datatime_ms(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS.mmm"
  if (text.size() != 23) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':' || text[19] != '.')
    return std::nullopt;
  int year, month, day, hour, minute, second, millis;
  if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) || !read_digits(text, 8, 2, day) ||
      !read_digits(text, 11, 2, hour) || !read_digits(text, 14, 2, minute) || !read_digits(text, 17, 2, second) ||
      !read_digits(text, 20, 3, millis))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  return days * 86'400'000LL + (hour * 3600LL + minute * 60LL + second) * 1000LL + millis;
}

namespace {
std::atomic<std::int64_t> g_last_data_time_ms{0};
}

std::string format_time_diff(std::int64_t ms, std::atomic<std::int64_t>& last_data_time_ms) {
  const std::int64_t previous = last_data_time_ms.exchange(ms, std::memory_order_seq_cst);
  if (previous == 0) return {};
  const double seconds = static_cast<double>(ms - previous) / 1000.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.3f", seconds);
  return buf;
}

std::string format_time_diff(std::int64_t ms) { return format_time_diff(ms, g_last_data_time_ms); }

Json to_json(const ConnectionStatus& status) {
  Json j = Json::object();
  j["connected"] = status.connected;
  j["source"] = static_cast<unsigned>(status.source);
  return j;
}

Json to_json(const TextSegment& segment) {
  Json j = Json::object();
  j["text"] = segment.text;
  j["hex"] = segment.hex;
  j["fg"] = segment.fg;
  j["bg"] = segment.bg;
  j["bold"] = segment.bold;
  j["dim"] = segment.dim;
  j["underline"] = segment.underline;
  return j;
}

Json to_json(const TransportData& data) {
  Json segments = Json::array();
  for (const auto& s : data.segments) segments.push_back(to_json(s));
  Json j = Json::object();
  j["source"] = static_cast<unsigned>(data.source);
  j["datatime"] = data.datatime;
  j["segments"] = std::move(segments);
  j["hex"] = data.hex;
  j["id"] = data.id;
  j["time_diff"] = data.time_diff;
  j["direction"] = data.direction;
  return j;
}

}  // namespace corvexa
