#pragma once
// The stored login of the gateway console: one entry of the operating
// system's credential store (service "com.kx.belvarin.gateway-address",
// account "default"), whose secret is the record as compact JSON. Reached
// through QtKeychain: Credential Manager on Windows, the Secret Service on
// Linux. Its plaintext fallback is never enabled: no store at all is the
// `noCredentialStore` error, found out at once (on Linux by asking the
// session bus for the Secret Service before any job); a store that fails or
// keeps the caller waiting is the `credentials` error; nothing is written
// anywhere else.
//
// Threading: each call blocks its caller until the store has answered; the
// store's jobs themselves run on one thread of their own (see the .cpp). Call
// these from a worker of the async runtime, never from the event-loop thread.
// Nothing is logged: the store's own error detail is dropped.
#include <optional>
#include <string>

#include "core/result.h"
#include "tools/gateway_report.h"

namespace belvarin::tools {

inline constexpr const char* kGatewayCredentialService = "com.kx.belvarin.gateway-address";
inline constexpr const char* kGatewayCredentialAccount = "default";

// The stored record; nothing when there is no entry.
Expected<std::optional<GatewayConsoleCredentials>> load_gateway_credentials();
// Validates first (the `invalidInput` error leaves the store untouched), then
// creates or replaces the entry. Nothing on success, else the error text.
std::optional<std::string> save_gateway_credentials(const GatewayConsoleCredentials& credentials);
// Removes the entry; a missing entry is no error.
std::optional<std::string> clear_gateway_credentials();

}  // namespace belvarin::tools
