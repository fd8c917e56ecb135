/*
 * Parses minisign public keys and checks data against a signature file with libsodium. Both entry
 * points first normalise their input, unwrapping base64 if needed and splitting it into lines,
 * then cut fixed-offset fields out of the decoded bytes. Verification then needs two signatures to
 * hold: one over the data, and one over the first signature joined with the trusted comment. The
 * key comes from the parser and is passed in by the caller; nothing is kept between calls except
 * the result of starting libsodium.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <QByteArray>
#include <QList>
#include <cstring>
#include <vector>

namespace belvarin::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so cutting the prefix off leaves exactly the comment
// text that was signed.
constexpr std::string_view kTrusted = "trusted comment: ";

// One stray character, even a newline, fails the whole decoding. Empty text decodes to an empty
// array, so callers must also check the size.
std::optional<QByteArray> strict_base64(std::string_view text) {
  auto r = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                          QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!r) return std::nullopt;
  return *r;
}

// Blank lines are kept because the signature is read by line position, but a final newline adds no
// extra entry: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The text itself when it already looks like a minisign file, else its base64 decoding.
std::string file_text(std::string_view text) {
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  std::string trimmed(text);
  // Strict decoding would reject the newline that often ends a base64 value.
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ')) {
    trimmed.pop_back();
  }
  // A bare key line is valid base64 too, but its decoding lacks the comment prefix, so it falls
  // through and is returned as it came.
  if (auto decoded = strict_base64(trimmed); decoded && decoded->startsWith(QByteArray(kUntrusted.data(), kUntrusted.size()))) {
    return decoded->toStdString();
  }
  return std::string(text);
}

bool sodium_ready() {
  // Runs once, on first use; a failed start is remembered and not tried again.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Expected<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto all = lines(file_text(text));
  std::string keyLine;
  for (const auto& l : all) {
    if (!l.empty() && l.rfind(std::string(kUntrusted), 0) != 0) {
      keyLine = l;
      break;
    }
  }
  const auto raw = strict_base64(keyLine);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. If no key line was found, the empty
  // string decodes to 0 bytes and fails here.
  if (!raw || raw->size() != 42 || raw->left(2) != "Ed") return Error{"invalid minisign public key"};
  MinisignPublicKey key;
  std::memcpy(key.keyId.data(), raw->constData() + 2, 8);
  std::memcpy(key.key.data(), raw->constData() + 10, 32);
  return key;
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                           std::string_view signature) {
  if (!sodium_ready()) return "the signature library could not start";
  const auto all = lines(file_text(signature));
  if (all.size() < 4 || all[0].rfind(std::string(kUntrusted), 0) != 0 ||
      all[2].rfind(std::string(kTrusted), 0) != 0) {
    return "invalid minisign signature";
  }
  const auto sig = strict_base64(all[1]);
  const auto global = strict_base64(all[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. These size checks must come
  // before the fixed offsets below are read.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return "invalid minisign signature";
  const QByteArray algorithm = sig->left(2);
  if (algorithm != "Ed" && algorithm != "ED") return "unsupported minisign signature algorithm";
  if (std::memcmp(sig->constData() + 2, key.keyId.data(), 8) != 0) {
    return "the signature was made with another key than the update public key";
  }
  const auto* sigBytes = reinterpret_cast<const unsigned char*>(sig->constData() + 10);

  int rc;
  // The pre-hashed form signs the 64-byte digest, so the digest takes the place of the data.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    rc = crypto_sign_verify_detached(sigBytes, digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sigBytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  }
  if (rc != 0) return "signature verification failed: the update package does not match its signature";

  // The trusted comment is bound to the signature: a changed comment fails too.
  const std::string comment = all[2].substr(kTrusted.size());
  std::string signedComment(sig->constData() + 10, crypto_sign_BYTES);
  signedComment += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->constData()),
                                  reinterpret_cast<const unsigned char*>(signedComment.data()), signedComment.size(),
                                  key.key.data()) != 0) {
    return "signature verification failed: the trusted comment does not match";
  }
  return std::nullopt;
}

}  // namespace belvarin::shell
