#pragma once
// The text half of the gateway console query: the per-query nonce, the
// inventory script typed into the gateway's shell, the cleaning of raw console
// bytes, the extraction of the script's marked block and its strict parse into
// the report. Pure computation; nothing here touches a port, so every rule is
// tested on bytes alone.
//
// Also the error texts of the gateway tools ("desktop.gatewayAddress.errors."
// and a key; the front-end translates the key) and the credential check shared
// by the query and the stored login.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace belvarin::tools {

inline constexpr std::string_view kGatewayErrorPrefix = "desktop.gatewayAddress.errors.";
// "desktop.gatewayAddress.errors.<key>"; only openPort carries "|" and a detail.
std::string gateway_error(std::string_view key);
std::string gateway_open_port_error(std::string_view detail);

struct GatewayConsoleCredentials {
  std::string port;
  std::string username;
  std::string password;
  bool operator==(const GatewayConsoleCredentials&) const = default;
};

// The record from an IPC argument or from the stored text: an object with the
// three keys (further keys ignored) or the array of the three fields in order,
// every field a text. The error names the field, never its value: the texts
// may be a password.
Expected<GatewayConsoleCredentials> read_gateway_credentials(const Json& value);
// Compact JSON, keys port, username, password in that order.
std::string gateway_credentials_json(const GatewayConsoleCredentials& credentials);

// The `invalidInput` error when a field fails the rules; nothing otherwise.
// Trims only to test for emptiness: the texts are used as given.
std::optional<std::string> validate_gateway_credentials(const GatewayConsoleCredentials& credentials);

struct GatewayNetworkInterface {
  std::string name;
  std::string kind;
  std::string status;
  std::vector<std::string> addresses;
};

struct GatewayStorageUsage {
  std::string mount;
  std::uint64_t total_kib = 0;
  std::uint64_t used_kib = 0;
  // Free space an ordinary user may still fill (df's "Available"); the
  // reserved blocks are in neither this nor the used size.
  std::optional<std::uint64_t> available_kib;
  // df's "Capacity": used / (used + available), rounded up to a whole
  // percent; used / total when the available size is unknown.
  std::optional<std::uint64_t> used_percent;
};

// df's use percentage: used / (used + available), a fraction of a percent
// counting as a whole one; nothing when both are 0.
std::optional<std::uint64_t> df_use_percent(std::uint64_t used, std::uint64_t available);

struct GatewaySystemReport {
  std::vector<GatewayNetworkInterface> interfaces;
  std::optional<std::uint64_t> memory_total_kib;
  std::optional<std::uint64_t> memory_used_kib;
  std::optional<std::uint64_t> uptime_seconds;
  std::vector<double> load_average;
  std::vector<GatewayStorageUsage> storage;
  // The gateway's own host name, when it told one.
  std::optional<std::string> hostname;
  // The console asked for the credentials of the query and accepted them.
  // False for a console that opened a shell without asking: such a query
  // proves nothing about the credentials, which must then not be remembered.
  bool credentials_verified = false;
};

Json to_json(const GatewaySystemReport& report);

// 32 lower-case hexadecimal digits of a fresh random version 4 UUID.
std::string make_gateway_nonce();
// The 46-line inventory script for `nonce`, every line ended by LF.
std::string gateway_inventory_script(std::string_view nonce);

// Lossy UTF-8 decoding; backspace removes the last character, CR becomes LF,
// ESC sequences and control sequences are dropped.
std::string clean_console_text(std::string_view bytes);

// The lines between the last begin marker line and the following end marker
// line (whole trimmed lines only), joined with LF; nothing while incomplete.
std::optional<std::string> extract_marked_block(std::string_view reply, std::string_view nonce);

// The report, or the error text of `noCommand` or `invalidResponse`.
Expected<GatewaySystemReport> parse_gateway_report(std::string_view block);

}  // namespace belvarin::tools
