// Update packages are accepted only with a good minisign signature from the
// configured key. The fixtures were made with Debian's minisign 0.11:
//   minisign -G -W -p a.pub -s a.key; minisign -G -W -p b.pub -s b.key
//   minisign -S -s a.key -m package.bin -x package.bin.minisig -t 'file:package.bin'
//   minisign -S -l -s a.key -m package.bin -x package.bin.legacy.minisig -t 'file:package.bin legacy'
#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>
#include <fstream>

#include "shell/updater/minisign.h"

using namespace belvarin::shell;

namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(BELVARIN_TEST_FIXTURES) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

MinisignPublicKey key(const char* name) {
  auto k = parse_minisign_public_key(base64(fixture(name)));
  EXPECT_TRUE(k.ok());
  return k.ok() ? k.value() : MinisignPublicKey{};
}

}  // namespace

TEST(Minisign, AcceptsBothSignatureFormsFromTheRightKey) {
  const std::string package = fixture("package.bin");
  for (const char* sig : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
    const std::string text = fixture(sig);
    EXPECT_EQ(verify_minisign(key("a.pub"), package, text), std::nullopt) << sig;
    EXPECT_EQ(verify_minisign(key("a.pub"), package, base64(text)), std::nullopt) << sig << " (manifest form)";
  }
}

TEST(Minisign, RefusesTamperingAndOtherKeys) {
  const std::string package = fixture("package.bin");
  const std::string sig = fixture("package.bin.minisig");
  std::string flipped = package;
  flipped[flipped.size() / 2] ^= 0x01;

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* keyFile;
  };
  std::string otherComment = sig;
  otherComment.replace(otherComment.find("file:package.bin"), 16, "file:package.exe");
  const Case cases[] = {
      {"a changed byte", flipped, sig, "a.pub"},
      {"a shortened package", package.substr(0, package.size() - 1), sig, "a.pub"},
      {"an extended package", package + "x", fixture("package.bin.legacy.minisig"), "a.pub"},
      {"another key", package, sig, "b.pub"},
      {"a changed trusted comment", package, otherComment, "a.pub"},
      {"no signature", package, "", "a.pub"},
      {"garbage", package, "untrusted comment: x\nnot base64\ntrusted comment: y\nzzz\n", "a.pub"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(verify_minisign(key(c.keyFile), c.data, c.signature), std::nullopt) << c.what;
  }
}

TEST(Minisign, ReadsTheKeyInEveryForm) {
  const std::string file = fixture("a.pub");
  const auto fromFile = parse_minisign_public_key(file);
  const auto fromBase64 = parse_minisign_public_key(base64(file));
  const auto fromLine = parse_minisign_public_key(file.substr(file.find('\n') + 1));
  ASSERT_TRUE(fromFile && fromBase64 && fromLine);
  EXPECT_EQ(fromFile->key, fromBase64->key);
  EXPECT_EQ(fromFile->key, fromLine->key);
  EXPECT_EQ(fromFile->keyId, fromLine->keyId);
  EXPECT_FALSE(parse_minisign_public_key("").ok());
  EXPECT_FALSE(parse_minisign_public_key("RWQ=").ok());
}
