#pragma once
// The engineering password that guards the device's lifetime counters. The
// front-end never holds it: it sends what the user typed and is told whether
// it matches. The setting is kept as a salted PBKDF2-HMAC-SHA256 digest in
// the configuration folder ("engineering_password.json"); without that file
// the delivered password applies, itself stored here only as a digest.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/command_registry.h"
#include "core/json.h"
#include "core/result.h"

namespace belvarin::api {

inline constexpr const char* kEngineeringPasswordFile = "engineering_password.json";

struct PasswordDigest {
  std::uint32_t iterations = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// The digest of the delivered password.
PasswordDigest delivered_password_digest();

// A new digest of `password` with a fresh random salt.
PasswordDigest make_password_digest(std::string_view password, std::uint32_t iterations = 600000);

// Exact, case-sensitive comparison in constant time over the digests.
bool password_matches(const PasswordDigest& digest, std::string_view password);

Json digest_to_json(const PasswordDigest& digest);
Expected<PasswordDigest> digest_from_json(const Json& value);

// The setting as stored in `configDir`: the delivered digest when the file is
// absent; an unreadable or malformed file is an error, never the default (a
// damaged setting must not reopen the delivered password).
Expected<PasswordDigest> load_password_setting(const std::filesystem::path& configDir);
Status save_password_setting(const std::filesystem::path& configDir, const PasswordDigest& digest);

// "verify_engineering_password" {password} -> bool and
// "change_engineering_password" {current, password} -> null.
void register_engineering_unlock_commands(CommandRegistry& r);

}  // namespace belvarin::api
