/*
 * Decides from the command line whether serial access is free, tied to one exact port
 * configuration, or refused, and then tracks the one connection of the tied case.
 * parse_safe_start_args yields a mode that stays fixed inside the gate; the connection state
 * beside it is the part that changes, and it is read and written under the gate's mutex. A tied
 * run goes from Idle to Armed through authorize_safe_binding and on to Connected through
 * mark_safe_binding_connected, in that order, while revoke_safe_binding returns it to Idle. The
 * status and digest functions report on the gate without changing it.
 */
#include "safe_startup/korvanstep_safe_startup.h"

#include <openssl/evp.h>

#include <QString>
#include <QStringDecoder>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace belvarin::safe_startup {

namespace {

constexpr std::string_view kHarnessPrefix = "--korvanstep-";
// Begins with the harness prefix too, so the parser has to test for it before its catch-all prefix
// check.
constexpr std::string_view kSafeSerialFlag = "--korvanstep-safe-serial-v1";

// The enumerators index both kOptionNames and the parser's values array, so a new option must take
// the same position in the enum and in the name table.
enum Option : std::size_t { Path, Baud, DataBits, StopBits, Parity, FlowControl, OptionCount };

constexpr std::array<std::string_view, OptionCount> kOptionNames = {
    "--korvanstep-serial-path",      "--korvanstep-serial-baud",   "--korvanstep-serial-data-bits",
    "--korvanstep-serial-stop-bits", "--korvanstep-serial-parity", "--korvanstep-serial-flow-control",
};

constexpr const char* kBindingUnavailable = "Korvanstep safe serial binding is unavailable";
constexpr const char* kAuthorizationLockFailed = "Korvanstep safe serial authorization lock failed";
constexpr const char* kAlreadyArmedOrConnected = "Korvanstep safe serial connection is already armed or connected";

// Carries no binding, which keeps the rule that a binding is present exactly when the kind is
// SafeBound.
SafeSerialMode invalid_mode() { return SafeSerialMode{SafeSerialMode::Kind::Invalid, std::nullopt}; }

std::optional<std::size_t> option_index(std::string_view arg) {
  for (std::size_t i = 0; i < kOptionNames.size(); ++i) {
    if (arg == kOptionNames[i]) return i;
  }
  return std::nullopt;
}

// The harness writes plain decimals: one optional "+", then digits only, so
// "-9600", " 9600" and "9.6e3" are refused rather than read in part.
template <class UInt>
std::optional<UInt> parse_decimal(std::string_view text) {
  // from_chars does not accept a plus sign, so it is removed here. "+9600" reads as 9600, while
  // "++9600" fails the digit check and a lone "+" the empty check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  UInt value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Digits alone do not guarantee that the number fits: "256" read as an 8-bit value gives an
  // out-of-range error and is refused instead of wrapping to 0.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Maps A to Z by hand, so the result does not depend on the process locale; other bytes pass
// unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The harness may hand over a path padded with any Unicode white space;
// QChar::isSpace covers exactly the White_Space property. A leading byte-order
// mark is not white space, so the decoder must keep it instead of dropping it
// as QString::fromUtf8 does; bytes that are not valid UTF-8 decode to U+FFFD,
// which counts as something left.
bool has_non_white_space(const std::string& text) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoded.trimmed().isEmpty();
}

// Turns the six raw texts into a typed binding and gives up at the first bad one. Every element
// must already hold a value, since they are dereferenced unchecked; parse_safe_start_args makes
// sure of that before calling.
std::optional<SafeSerialBinding> validate(const std::array<std::optional<std::string>, OptionCount>& values) {
  const std::string& path = *values[Path];
  // An embedded NUL would cut the name short for an interface that takes C strings, so the port
  // opened could differ from the one bound.
  if (path.find('\0') != std::string::npos || !has_non_white_space(path)) return std::nullopt;

  const auto baud = parse_decimal<std::uint32_t>(*values[Baud]);
  if (!baud || *baud == 0) return std::nullopt;
  const auto data_bits = parse_decimal<std::uint8_t>(*values[DataBits]);
  if (!data_bits || *data_bits < 5 || *data_bits > 8) return std::nullopt;
  const auto stop_bits = parse_decimal<std::uint8_t>(*values[StopBits]);
  if (!stop_bits || *stop_bits < 1 || *stop_bits > 2) return std::nullopt;

  // Stored in lower case, so "EVEN" and "even" give equal bindings and equal digests, and
  // parity_code can compare exact text.
  std::string parity = ascii_lower(*values[Parity]);
  if (parity != "none" && parity != "odd" && parity != "even") return std::nullopt;
  std::string flow_control = ascii_lower(*values[FlowControl]);
  if (flow_control != "none") return std::nullopt;

  // The path is stored as received, padding included; trimming served only to test for content.
  return SafeSerialBinding{path, *baud, *data_bits, *stop_bits, std::move(parity), std::move(flow_control)};
}

// Unknown text gives no code at all rather than a default, so safe_binding_matches cannot match it
// by accident.
std::optional<std::uint8_t> parity_code(const std::string& parity) {
  if (parity == "none") return 0;
  if (parity == "odd") return 1;
  if (parity == "even") return 2;
  return std::nullopt;
}

// std::mutex cannot be poisoned: every critical section below is a single
// byte read or write that cannot throw, so no holder ever leaves it
// abnormally. The one failure left is lock() itself throwing
// std::system_error; that is treated as the fail-closed case (reads idle,
// refuses, never marks connected) so a broken lock can never open the port.
std::unique_lock<std::mutex> lock_state(std::mutex& mutex) noexcept {
  try {
    return std::unique_lock<std::mutex>(mutex);
  } catch (const std::system_error&) {
    // An empty guard stands for the failure, so callers must check owns_lock() before they touch
    // connection_.
    return {};
  }
}

}  // namespace

// Works in two passes: the first looks for any harness argument, the second collects the flag and
// the option values. Problems are reported as the Invalid kind, without a reason.
SafeSerialMode parse_safe_start_args(const std::vector<std::string>& args) {
  bool any_harness_arg = false;
  for (const std::string& arg : args) {
    if (arg.starts_with(kHarnessPrefix)) {
      any_harness_arg = true;
      break;
    }
  }
  // Past this point the result is either SafeBound or Invalid, so a mistyped harness option cannot
  // fall back to free production access.
  if (!any_harness_arg) return SafeSerialMode{};

  int flag_count = 0;
  std::array<std::optional<std::string>, OptionCount> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kSafeSerialFlag) {
      ++flag_count;
    } else if (const auto option = option_index(arg)) {
      // A text with two leading dashes counts as the next option, so a baud option followed
      // directly by the parity option is a missing value, not a bad number.
      if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return invalid_mode();
      // A repeated option is refused even when both values agree, so the order of arguments never
      // decides which one wins.
      if (values[*option]) return invalid_mode();
      // The increment steps over the value, so the loop does not examine it as an argument of its
      // own.
      values[*option] = args[++i];
    } else if (arg.starts_with(kHarnessPrefix)) {
      // Has the harness prefix but no known name. Arguments without the prefix match no branch and
      // are ignored, so they may stand between the options.
      return invalid_mode();
    }
  }

  if (flag_count != 1) return invalid_mode();
  for (const auto& value : values) {
    if (!value) return invalid_mode();
  }
  auto binding = validate(values);
  if (!binding) return invalid_mode();
  return SafeSerialMode{SafeSerialMode::Kind::SafeBound, std::move(binding)};
}

SafeSerialConnection safe_serial_state(const KorvanstepSerialStartup& gate) {
  const auto lock = lock_state(gate.mutex_);
  if (!lock.owns_lock()) return SafeSerialConnection::Idle;
  return gate.connection_;
}

// Takes Armed as well as Connected back to Idle, after which authorize_safe_binding can succeed
// again.
void revoke_safe_binding(KorvanstepSerialStartup& gate) {
  if (gate.is_production()) return;
  const auto lock = lock_state(gate.mutex_);
  if (!lock.owns_lock()) return;
  gate.connection_ = SafeSerialConnection::Idle;
}

Expected<SafeSerialBinding> authorize_safe_binding(KorvanstepSerialStartup& gate) {
  if (!gate.is_safe_bound()) return Error{kBindingUnavailable};
  // mode_ is const, so it can be copied without the lock; this keeps the string allocations, which
  // may throw, out of the critical section.
  SafeSerialBinding binding = *gate.mode_.binding;
  {
    const auto lock = lock_state(gate.mutex_);
    if (!lock.owns_lock()) return Error{kAuthorizationLockFailed};
    // Also refuses when an earlier authorisation was never used: Armed lasts until it is connected
    // or revoked.
    if (gate.connection_ != SafeSerialConnection::Idle) return Error{kAlreadyArmedOrConnected};
    gate.connection_ = SafeSerialConnection::Armed;
  }
  return binding;
}

bool mark_safe_binding_connected(KorvanstepSerialStartup& gate) {
  // Production has no authorisation step, so it succeeds without touching the state.
  if (gate.is_production()) return true;
  if (!gate.is_safe_bound()) return false;
  const auto lock = lock_state(gate.mutex_);
  if (!lock.owns_lock()) return false;
  // Test and set under one lock: of two racing connects only one may turn
  // the single authorisation into a connection.
  if (gate.connection_ != SafeSerialConnection::Armed) return false;
  gate.connection_ = SafeSerialConnection::Connected;
  return true;
}

// Compares every setting with the binding exactly, the port byte for byte. It does not look at the
// connection state, so a match alone does not mean that a connection was authorised.
bool safe_binding_matches(const KorvanstepSerialStartup& gate, const std::string& port, std::uint32_t baud,
                          std::uint8_t dataBits, std::uint8_t stopBits, std::uint8_t parityCode) {
  if (!gate.is_safe_bound()) return false;
  const SafeSerialBinding& bound = *gate.mode().binding;
  const auto bound_parity = parity_code(bound.parity);
  return port == bound.port && baud == bound.baud && dataBits == bound.data_bits && stopBits == bound.stop_bits &&
         bound_parity && parityCode == *bound_parity && bound.flow_control == "none";
}

// Joins the API version and the six settings with newlines, with none after the last. For port
// COM3 at 9600 baud the hashed text has the lines korvanstep-safe-serial-v1, COM3, 9600, 8, 1,
// none, none. Changing the order or the separators changes every digest.
std::string binding_digest(const SafeSerialBinding& binding) {
  std::string text;
  text.append(kApiVersion).append("\n");
  text.append(binding.port).append("\n");
  text.append(std::to_string(binding.baud)).append("\n");
  text.append(std::to_string(static_cast<unsigned>(binding.data_bits))).append("\n");
  text.append(std::to_string(static_cast<unsigned>(binding.stop_bits))).append("\n");
  text.append(binding.parity).append("\n");
  text.append(binding.flow_control);

  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  if (EVP_Digest(text.data(), text.size(), md.data(), &md_len, EVP_sha256(), nullptr) != 1) {
    // Only reachable when the crypto library itself is broken or out of
    // memory; a made-up digest would mislead the harness, so do not answer.
    throw std::runtime_error("SHA-256 is unavailable");
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest = "sha256:";
  digest.reserve(digest.size() + 2 * md_len);
  for (unsigned int i = 0; i < md_len; ++i) {
    // High half first, so the byte 0xa7 becomes "a7".
    digest.push_back(kHex[md[i] >> 4]);
    digest.push_back(kHex[md[i] & 0x0f]);
  }
  return digest;
}

// Leaves the port name out of the record; it is represented there through the digest alone. An
// exception from binding_digest passes through to the caller.
Json safe_start_status(const KorvanstepSerialStartup& gate) {
  Json status = Json::object();
  status["apiVersion"] = kApiVersion;
  switch (gate.mode().kind) {
    case SafeSerialMode::Kind::Production:
      status["mode"] = "production";
      status["autoDetect"] = "permitted";
      status["connection"] = "not-applicable";
      status["scanAllowed"] = true;
      status["serialIoAllowed"] = true;
      break;
    case SafeSerialMode::Kind::SafeBound: {
      // One read feeds both members so they never disagree.
      const SafeSerialConnection state = safe_serial_state(gate);
      status["mode"] = "safe-bound";
      status["autoDetect"] = "blocked";
      status["connection"] = state == SafeSerialConnection::Connected ? "connected"
                             : state == SafeSerialConnection::Armed   ? "armed"
                                                                      : "idle";
      status["scanAllowed"] = false;
      // Armed is not enough: I/O is reported as allowed only once the connection has been marked.
      status["serialIoAllowed"] = state == SafeSerialConnection::Connected;
      break;
    }
    case SafeSerialMode::Kind::Invalid:
      status["mode"] = "invalid";
      status["autoDetect"] = "blocked";
      status["connection"] = "blocked";
      status["scanAllowed"] = false;
      status["serialIoAllowed"] = false;
      break;
  }

  if (gate.is_safe_bound()) {
    const SafeSerialBinding& binding = *gate.mode().binding;
    status["bindingDigest"] = binding_digest(binding);
    status["baud"] = binding.baud;
    status["dataBits"] = binding.data_bits;
    status["stopBits"] = binding.stop_bits;
    status["parity"] = binding.parity;
    status["flowControl"] = binding.flow_control;
  } else {
    // The keys stay present with null values, so a reader finds the same members in every mode.
    for (const char* key : {"bindingDigest", "baud", "dataBits", "stopBits", "parity", "flowControl"}) {
      status[key] = nullptr;
    }
  }
  return status;
}

// Unlike the status record, this one includes the port in plain text.
Json binding_to_json(const SafeSerialBinding& binding) {
  Json json = Json::object();
  json["port"] = binding.port;
  json["baud"] = binding.baud;
  json["dataBits"] = binding.data_bits;
  json["stopBits"] = binding.stop_bits;
  json["parity"] = binding.parity;
  json["flowControl"] = binding.flow_control;
  return json;
}

}  // namespace belvarin::safe_startup
