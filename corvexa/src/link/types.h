#pragma once
// The shared vocabulary of every link kind (the bottom layer of corvexa):
// sources, connect configurations, the event payloads, transport errors and
// the byte-text and time-stamp helpers.
#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvexa {

using Json = nlohmann::ordered_json;

enum class DataSource : std::uint8_t { Serial = 0, Bluetooth = 1, WiFi = 2, Http = 3 };

struct DataSourceMetaEntry {
  std::uint8_t code;
  const char* label;
};
inline constexpr std::array<DataSourceMetaEntry, 4> DataSourceMeta{{
    {0, "serial"},
    {1, "bluetooth"},
    {2, "wi_fi"},
    {3, "http"},
}};

// The member's name as log texts print it: "Serial", "Bluetooth", "WiFi", "Http".
std::string_view data_source_name(DataSource source);
// 0..3 give a member, anything else nothing.
std::optional<DataSource> data_source_from_number(unsigned value);

// The one record of a serial line setting. Its members are the connect
// command's JSON names (read by read_serial_config); the serial layer maps it
// onto the port driver in one place (qt_line_settings). The codes are the
// wire's: data bits 5..8, stop bits 1 or 2, parity_bits as below; values
// outside them fall back to 8, 1 and none when the port is opened.
inline constexpr std::uint8_t kParityNone = 0;
inline constexpr std::uint8_t kParityOdd = 1;
inline constexpr std::uint8_t kParityEven = 2;

struct SerialConfig {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t parity_bits = 0;
  bool operator==(const SerialConfig&) const = default;
};

struct BluetoothConnectConfig {
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> service_uuid;
  std::optional<std::string> rx_characteristic_uuid;
  std::optional<std::string> tx_characteristic_uuid;
  bool operator==(const BluetoothConnectConfig&) const = default;
};

// A plain record, not a tagged choice: the manager reads only the member that
// belongs to `source`.
struct TransportConfig {
  DataSource source = DataSource::Serial;
  std::optional<SerialConfig> serial;
  std::optional<BluetoothConnectConfig> bluetooth;
  bool operator==(const TransportConfig&) const = default;
};

struct ConnectionStatus {
  bool connected = false;
  DataSource source = DataSource::Serial;
  bool operator==(const ConnectionStatus&) const = default;
};

// A styled run of a record. Its bytes are not repeated here: [start, end) is
// the run's range within the record's own bytes (trimmed CR/LF included).
struct TextSegment {
  std::string text;  // UTF-8, trailing CR/LF trimmed
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint8_t fg = 0;
  std::uint8_t bg = 0;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool operator==(const TextSegment&) const = default;
};

// One received chunk or transmit echo. The bytes travel once (`hex`); the
// time is milliseconds since the Unix epoch and the gap to the previous record
// of the same clock (nothing for the first); the viewers format both.
struct TransportData {
  DataSource source = DataSource::Serial;
  std::int64_t time_ms = 0;
  std::vector<TextSegment> segments;
  std::string hex;
  std::uint32_t id = 0;
  std::optional<std::int64_t> time_diff_ms;
  std::string direction;  // "rx" or "tx"
  bool operator==(const TransportData&) const = default;
};

class TransportError {
 public:
  enum class Kind { ConnectionFailed, SendFailed, ReceiveFailed, NotInitialized, Other };

  static TransportError connection_failed(std::string text) { return {Kind::ConnectionFailed, std::move(text)}; }
  static TransportError send_failed(std::string text) { return {Kind::SendFailed, std::move(text)}; }
  static TransportError receive_failed(std::string text) { return {Kind::ReceiveFailed, std::move(text)}; }
  static TransportError not_initialized() { return {Kind::NotInitialized, {}}; }
  static TransportError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The carried text; empty for NotInitialized, which carries nothing.
  const std::string& text() const { return text_; }
  bool operator==(const TransportError&) const = default;

 private:
  TransportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Outcome of an operation whose success carries nothing: nullopt is success.
using TransportResult = std::optional<TransportError>;

// The display text: "连接失败: {}", "发送失败: {}", "接收失败: {}", "传输层未初始化", "其他错误: {}".
std::string fmt_transport_error(const TransportError& error);

inline constexpr const char* LISTEN_TRANSPORT_NAME = "transport_data";
inline constexpr const char* LISTEN_TRANSPORT_STATUS = "transport_status";
// Received bytes as they arrive ({source, hex}), for the device protocol's
// framing; `transport_data` keeps the terminal's records.
inline constexpr const char* LISTEN_TRANSPORT_RECEIVED = "transport_rx";

// Two hex digits per byte, first byte first, no separators.
std::string bytes_to_hex(QByteArrayView bytes, bool upper_case = true);

// Wall-clock milliseconds since the Unix epoch.
std::int64_t to_time_ms(std::chrono::system_clock::time_point when);
std::int64_t current_time_ms();

// Records `ms` as the latest time of one clock cell and answers the
// milliseconds since the previous one, nothing for the cell's first record.
std::optional<std::int64_t> time_since_last(std::int64_t ms, std::atomic<std::int64_t>& last_time_ms);

// Event payloads with every key present, in field order.
Json to_json(const ConnectionStatus& status);
Json to_json(const TextSegment& segment);
Json to_json(const TransportData& data);

}  // namespace corvexa
