#pragma once
// The safe serial start-up gate of the Korvanstep test harness: the binding
// read from the command line, the connection state and the status record.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace belvarin::safe_startup {

inline constexpr const char* kApiVersion = "korvanstep-safe-serial-v1";

struct SafeSerialBinding {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::string parity;        // "none", "odd", "even"
  std::string flow_control;  // "none"
  bool operator==(const SafeSerialBinding&) const = default;
};

struct SafeSerialMode {
  enum class Kind { Production, SafeBound, Invalid };
  Kind kind = Kind::Production;
  std::optional<SafeSerialBinding> binding;  // set exactly when kind == SafeBound
};

enum class SafeSerialConnection : std::uint8_t { Idle = 0, Armed = 1, Connected = 2 };

// Shared state registered at start; handed to commands under the key "startup".
class KorvanstepSerialStartup {
 public:
  explicit KorvanstepSerialStartup(SafeSerialMode mode) : mode_(std::move(mode)) {}
  KorvanstepSerialStartup(const KorvanstepSerialStartup&) = delete;
  KorvanstepSerialStartup& operator=(const KorvanstepSerialStartup&) = delete;

  const SafeSerialMode& mode() const { return mode_; }
  bool is_production() const { return mode_.kind == SafeSerialMode::Kind::Production; }
  bool is_safe_bound() const { return mode_.kind == SafeSerialMode::Kind::SafeBound; }

 private:
  friend SafeSerialConnection safe_serial_state(const KorvanstepSerialStartup&);
  friend void revoke_safe_binding(KorvanstepSerialStartup&);
  friend Expected<SafeSerialBinding> authorize_safe_binding(KorvanstepSerialStartup&);
  friend bool mark_safe_binding_connected(KorvanstepSerialStartup&);

  const SafeSerialMode mode_;
  mutable std::mutex mutex_;
  SafeSerialConnection connection_ = SafeSerialConnection::Idle;
};

// Reads the harness arguments; never fails, never logs. `args` is the whole
// argument list, program path first.
SafeSerialMode parse_safe_start_args(const std::vector<std::string>& args);

SafeSerialConnection safe_serial_state(const KorvanstepSerialStartup& gate);
void revoke_safe_binding(KorvanstepSerialStartup& gate);
Expected<SafeSerialBinding> authorize_safe_binding(KorvanstepSerialStartup& gate);
bool mark_safe_binding_connected(KorvanstepSerialStartup& gate);
// parityCode: none 0, odd 1, even 2.
bool safe_binding_matches(const KorvanstepSerialStartup& gate, const std::string& port, std::uint32_t baud,
                          std::uint8_t dataBits, std::uint8_t stopBits, std::uint8_t parityCode);

// "sha256:" + 64 lower-case hex digits over the seven lines of the binding.
std::string binding_digest(const SafeSerialBinding& binding);
// SafeSerialStatus, members always present, in order.
Json safe_start_status(const KorvanstepSerialStartup& gate);
// {port, baud, dataBits, stopBits, parity, flowControl}
Json binding_to_json(const SafeSerialBinding& binding);

}  // namespace belvarin::safe_startup
