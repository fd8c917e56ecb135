/*
 * Checks and replaces a password that is kept only as a PBKDF2 digest with its salt and iteration
 * count. Both commands read the digest anew on each call, so nothing is cached and a saved change
 * counts from the next check. A check derives a hash from the typed text with the stored salt and
 * count and compares it with the stored hash. A change runs that check on the current password
 * first, then derives a new digest and replaces the file. Failures travel as error values up to
 * the command result.
 */
#include "api/engineering_unlock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "api/app_handle.h"
#include "core/file_replace.h"

namespace belvarin::api {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSaltBytes = 16;
// A stored file outside these bounds was not written by this program.
constexpr std::uint32_t kMinIterations = 10000;
// The upper bound caps the time one check can take and keeps the count within int, to which derive
// casts it.
constexpr std::uint32_t kMaxIterations = 10000000;

constexpr const char* kInvalidSetting = "Engineering password setting is invalid";

// Odd length or a character that is not a hex digit gives an empty vector, the same as empty text,
// so callers notice bad input by checking the size. "7f" gives 7 * 16 + 15 = 127.
std::vector<std::uint8_t> fromHex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  if (text.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::vector<std::uint8_t> derive(std::string_view password, const std::vector<std::uint8_t>& salt,
                                 std::uint32_t iterations) {
  std::vector<std::uint8_t> out(kHashBytes);
  const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                   static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                                   static_cast<int>(out.size()), out.data());
  // An empty vector is the sign of failure: password_matches turns it into no match, and the
  // change command refuses to save it.
  if (ok != 1) return {};
  return out;
}

Expected<PasswordDigest> settingOf(const CommandCall& call) {
  auto folder = call.app().config_dir();
  if (!folder) return Error{folder.error()};
  return load_password_setting(*folder);
}

}  // namespace

PasswordDigest delivered_password_digest() {
  // Count, salt and hash belong together. Changing the count or the salt without deriving the hash
  // again would leave a digest that the delivered password no longer matches.
  return {600000, fromHex("c64c77641fee2465378e681d6597b13d"),
          fromHex("9e28e290821997abdbf3808512a846a419314f45a2fe7fbbf138fa796a65f05e")};
}

PasswordDigest make_password_digest(std::string_view password, std::uint32_t iterations) {
  PasswordDigest digest;
  digest.iterations = iterations;
  digest.salt.resize(kSaltBytes);
  // Without random bytes there is no digest: the empty hash returned here is the same sign of
  // failure that derive gives.
  if (RAND_bytes(digest.salt.data(), static_cast<int>(digest.salt.size())) != 1) return {};
  digest.hash = derive(password, digest.salt, iterations);
  return digest;
}

bool password_matches(const PasswordDigest& digest, std::string_view password) {
  // A default or failed digest matches nothing. The size check also keeps the comparison below
  // from reading past the end of digest.hash.
  if (digest.hash.size() != kHashBytes || digest.salt.empty()) return false;
  const auto typed = derive(password, digest.salt, digest.iterations);
  return typed.size() == kHashBytes && CRYPTO_memcmp(typed.data(), digest.hash.data(), kHashBytes) == 0;
}

Json digest_to_json(const PasswordDigest& digest) {
  Json out = Json::object();
  // digest_from_json compares this name literally, so a changed spelling would make the files
  // already saved unreadable.
  out["algorithm"] = "pbkdf2-hmac-sha256";
  out["iterations"] = digest.iterations;
  out["salt"] = toHex(digest.salt);
  out["hash"] = toHex(digest.hash);
  return out;
}

Expected<PasswordDigest> digest_from_json(const Json& value) {
  const Error invalid{kInvalidSetting};
  if (!value.is_object()) return invalid;
  // A missing key and a value of another type both read as empty text, which then fails the
  // algorithm comparison or the size checks below.
  const auto text = [&](const char* key) -> std::string {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("algorithm") != "pbkdf2-hmac-sha256") return invalid;
  const auto it = value.find("iterations");
  if (it == value.end() || !it->is_number_unsigned()) return invalid;
  // Read as 64 bits so that the range is checked before narrowing: 4294977296 cut to 32 bits would
  // be 10000 and would pass.
  const auto iterations = it->get<std::uint64_t>();
  if (iterations < kMinIterations || iterations > kMaxIterations) return invalid;
  PasswordDigest digest{static_cast<std::uint32_t>(iterations), fromHex(text("salt")), fromHex(text("hash"))};
  // Malformed hex has become an empty vector by now and is refused here. Salts made by this code
  // have 16 bytes, but 8 are enough to be accepted.
  if (digest.salt.size() < 8 || digest.hash.size() != kHashBytes) return invalid;
  return digest;
}

Expected<PasswordDigest> load_password_setting(const fs::path& configDir) {
  const fs::path file = configDir / kEngineeringPasswordFile;
  std::error_code ec;
  // The delivered digest applies only when the file is known to be absent. If the lookup itself
  // fails, ec is set and the code goes on to open the file, where a failure is reported as an
  // error.
  if (!fs::exists(file, ec) && !ec) return delivered_password_digest();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{kInvalidSetting};
  std::stringstream text;
  text << in.rdbuf();
  const Json value = parse_json_or_discarded(text.str());
  if (value.is_discarded()) return Error{kInvalidSetting};
  return digest_from_json(value);
}

Status save_password_setting(const fs::path& configDir, const PasswordDigest& digest) {
  std::error_code ec;
  fs::create_directories(configDir, ec);
  // Replaced whole: a reader, or a start after a kill, sees the old setting or the new one.
  const std::string text = digest_to_json(digest).dump(2) + '\n';
  if (replace_file(configDir / kEngineeringPasswordFile, QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))))
    return Error{"Failed to save the engineering password"};
  return std::nullopt;
}

void register_engineering_unlock_commands(CommandRegistry& r) {
  // Asynchronous: each check costs a deliberate fraction of a second of hashing.
  constexpr Kind A = Kind::Async;
  r.add({"verify_engineering_password", {arg::req("password", ArgType::Text)}, A, [](const CommandCall& call) {
           // A wrong password is a successful call that carries false; failure is kept for a
           // setting that cannot be read.
           auto setting = settingOf(call);
           if (!setting) return CommandResult::failure(setting.error());
           return CommandResult::success(password_matches(*setting, call.text("password")));
         }});
  r.add({"change_engineering_password",
         {arg::req("current", ArgType::Text), arg::req("password", ArgType::Text)},
         A,
         [](const CommandCall& call) {
           auto folder = call.app().config_dir();
           if (!folder) return CommandResult::failure(folder.error());
           auto setting = load_password_setting(*folder);
           if (!setting) return CommandResult::failure(setting.error());
           // Nothing is written before the current password has matched. A damaged setting has
           // already ended the command above, so this path cannot overwrite it.
           if (!password_matches(*setting, call.text("current"))) return CommandResult::failure("Incorrect password");
           const std::string next = call.text("password");
           if (next.empty()) return CommandResult::failure("The new engineering password is empty");
           const auto digest = make_password_digest(next);
           // Saving a digest without a hash would leave a file that digest_from_json refuses, and
           // both commands would then fail.
           if (digest.hash.empty()) return CommandResult::failure("Failed to save the engineering password");
           if (auto err = save_password_setting(*folder, digest)) return CommandResult::failure(err->text);
           return CommandResult::success();
         }});
}

}  // namespace belvarin::api
