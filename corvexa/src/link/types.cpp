/*
 * Turns the link layer's values into what logs, viewers and event listeners consume: names,
 * display texts, hex digits, millisecond stamps and JSON payloads. The functions keep no state of
 * their own; the previous time stamp lives in a cell that the caller of time_since_last owns. A
 * record's payload is built from its parts, with the segments passing through their own overload.
 */
#include "link/types.h"


namespace corvexa {

std::string_view data_source_name(DataSource source) {
  switch (source) {
    case DataSource::Serial: return "Serial";
    case DataSource::Bluetooth: return "Bluetooth";
    case DataSource::WiFi: return "WiFi";
    case DataSource::Http: return "Http";
  }
  // Reached only by a value outside the four members, which a cast can produce.
  return "Serial";
}

std::optional<DataSource> data_source_from_number(unsigned value) {
  // The bound is the highest member, Http = 3, so the cast cannot give an unnamed value; a new
  // member has to raise it.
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
    // A plain char may be signed, and a negative value would index before the digit table. As
    // unsigned, 0xA5 splits into 10 and 5 and gives "A5".
    const auto b = static_cast<unsigned char>(c);
    out[i++] = digits[b >> 4];
    out[i++] = digits[b & 0x0F];
  }
  return out;
}

std::int64_t to_time_ms(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(when.time_since_epoch()).count();
}

std::int64_t current_time_ms() { return to_time_ms(std::chrono::system_clock::now()); }

std::optional<std::int64_t> time_since_last(std::int64_t ms, std::atomic<std::int64_t>& last_time_ms) {
  // One atomic swap, so two threads sharing a cell never measure from the same earlier record. 0
  // marks an unused cell: 1000 gives nothing, a following 1250 gives 250. The gap is negative if
  // the wall clock was set back.
  const std::int64_t previous = last_time_ms.exchange(ms, std::memory_order_seq_cst);
  if (previous == 0) return std::nullopt;
  return ms - previous;
}

Json to_json(const ConnectionStatus& status) {
  Json j = Json::object();
  j["connected"] = status.connected;
  j["source"] = static_cast<unsigned>(status.source);
  return j;
}

Json to_json(const TextSegment& segment) {
  Json j = Json::object();
  j["text"] = segment.text;
  j["start"] = segment.start;
  j["end"] = segment.end;
  j["fg"] = segment.fg;
  j["bg"] = segment.bg;
  j["bold"] = segment.bold;
  j["dim"] = segment.dim;
  j["underline"] = segment.underline;
  return j;
}

Json to_json(const TransportData& data) {
  // Starts as an array so that a record without segments sends [] and not null.
  Json segments = Json::array();
  for (const auto& s : data.segments) segments.push_back(to_json(s));
  Json j = Json::object();
  j["source"] = static_cast<unsigned>(data.source);
  j["time_ms"] = data.time_ms;
  j["segments"] = std::move(segments);
  j["hex"] = data.hex;
  j["id"] = data.id;
  // An unknown gap is sent as null, which keeps it apart from a gap of 0.
  j["time_diff_ms"] = data.time_diff_ms ? Json(*data.time_diff_ms) : Json(nullptr);
  j["direction"] = data.direction;
  return j;
}

}  // namespace corvexa
