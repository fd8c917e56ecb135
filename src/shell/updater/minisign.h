#pragma once
// Verification of minisign signatures (Ed25519): the plain form over the file
// ("Ed") and the pre-hashed form over its BLAKE2b-512 digest ("ED"), each with
// the signature over the trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace belvarin::shell {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the base64 of a whole public-key file (the form the update settings
// carry), the key file's text, or its bare key line.
Expected<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Verifies `data` against a signature file's text, or the base64 of that text
// (the form release manifests carry). Answers the error text on failure.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                           std::string_view signature);

}  // namespace belvarin::shell
