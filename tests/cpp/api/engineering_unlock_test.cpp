// The engineering password check: the delivered default, the stored setting
// and the two commands, against a temporary configuration folder.
#include "api/engineering_unlock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/app_handle.h"

namespace belvarin::api {
namespace {

namespace fs = std::filesystem;

// Checks how a password is matched against a digest and how the verify and change commands treat
// the setting file. FolderApp answers the configuration path with the fixture's own folder, so the
// commands and the helpers writeSetting and settingText work on the same file. SetUp has to fill
// in that folder before a command runs. Tests either damage the file directly and look at the
// answer, or change the password through the command and then inspect what was stored.
class FolderApp : public AppHandle {
 public:
  bool has_window(const std::string&) override { return false; }
  Status show_window(const std::string&) override { return std::nullopt; }
  Status close_window(const std::string&) override { return std::nullopt; }
  void emit_event(const std::string&, const Json&) override {}
  Status open_with_system(const std::string&) override { return std::nullopt; }
  Expected<fs::path> config_dir() override { return folder; }
  Expected<fs::path> log_dir() override { return folder; }
  Expected<fs::path> resource_dir() override { return folder; }

  fs::path folder;
};

class EngineeringUnlock : public ::testing::Test {
 protected:
  // The seed can be the same from run to run, so a folder left by a run that stopped before
  // TearDown is removed first. The test name in the path keeps the tests of one run apart.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("belvarin-unlock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    app_.folder = folder_;
    register_engineering_unlock_commands(registry_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the command body directly, without a dispatcher. The name must be one that SetUp
  // registered, because the result of find is dereferenced at once.
  CommandResult call(const std::string& name, Json args) {
    CommandHandles handles;
    handles.app = &app_;
    return registry_.find(name)->body(CommandCall(name, std::move(args), handles));
  }
  CommandResult verify(const std::string& password) { return call("verify_engineering_password", {{"password", password}}); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next command reads it. Opening it also truncates, so each call replaces the earlier setting.
  void writeSetting(const std::string& text) { std::ofstream(folder_ / kEngineeringPasswordFile) << text; }
  std::string settingText() {
    std::ifstream in(folder_ / kEngineeringPasswordFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
  FolderApp app_;
  CommandRegistry registry_;
};

TEST_F(EngineeringUnlock, DeliveredPasswordIsExactAndCaseSensitive) {
  const auto delivered = delivered_password_digest();
  EXPECT_TRUE(password_matches(delivered, "Kov908172"));
  // Near misses: other letter case, one character short, one too many, a space on either side, and
  // empty. A check that trimmed, folded case or compared only a prefix would accept one of them.
  for (const char* wrong : {"kov908172", "KOV908172", "Kov90817", "Kov9081720", " Kov908172", "Kov908172 ", ""}) {
    EXPECT_FALSE(password_matches(delivered, wrong)) << '"' << wrong << '"';
  }
  // Without a stored setting the commands use the delivered password.
  ASSERT_FALSE(fs::exists(folder_ / kEngineeringPasswordFile));
  EXPECT_EQ(verify("Kov908172").value, Json(true));
  EXPECT_EQ(verify("kov908172").value, Json(false));
}

TEST_F(EngineeringUnlock, DigestsAreSaltedAndRoundTrip) {
  const auto a = make_password_digest("secret-1", 20000);
  const auto b = make_password_digest("secret-1", 20000);
  // Password and iteration count are equal, so only the salt can make the two hashes differ.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_TRUE(password_matches(a, "secret-1"));
  EXPECT_TRUE(password_matches(b, "secret-1"));
  // Salt, hash and iteration count must all survive the trip through JSON, or the same password
  // would no longer match.
  const auto back = digest_from_json(digest_to_json(a));
  ASSERT_TRUE(back);
  EXPECT_TRUE(password_matches(*back, "secret-1"));
  EXPECT_FALSE(password_matches(*back, "secret-2"));
}

TEST_F(EngineeringUnlock, DamagedSettingIsRefusedAndNeverFallsBackToTheDefault) {
  // Salt and hash are well formed here, 32 and 64 hex digits, so each object below is refused for
  // the one field that it spoils or leaves out.
  const std::string salt = "\"salt\":\"00112233445566778899aabbccddeeff\"";
  const std::string hash = "\"hash\":\"" + std::string(64, 'a') + "\"";
  const std::vector<std::string> damaged = {
      "",
      "not json",
      "[]",
      "{\"algorithm\":\"md5\",\"iterations\":600000," + salt + "," + hash + "}",
      "{\"algorithm\":\"pbkdf2-hmac-sha256\",\"iterations\":1," + salt + "," + hash + "}",
      "{\"algorithm\":\"pbkdf2-hmac-sha256\",\"iterations\":\"600000\"," + salt + "," + hash + "}",
      "{\"algorithm\":\"pbkdf2-hmac-sha256\",\"iterations\":600000," + salt + ",\"hash\":\"abcd\"}",
      "{\"algorithm\":\"pbkdf2-hmac-sha256\",\"iterations\":600000,\"salt\":\"zz\"," + hash + "}",
      "{\"algorithm\":\"pbkdf2-hmac-sha256\",\"iterations\":600000," + salt + "}",
  };
  for (const auto& text : damaged) {
    writeSetting(text);
    // Asks with the delivered password on purpose: a fallback to the default would answer true
    // here instead of failing.
    const auto answer = verify("Kov908172");
    EXPECT_FALSE(answer.ok) << text;
    EXPECT_EQ(answer.error, "Engineering password setting is invalid") << text;
  }
}

TEST_F(EngineeringUnlock, ChangeNeedsTheCurrentPasswordAndStoresOnlyADigest) {
  const auto change = [&](const std::string& current, const std::string& next) {
    return call("change_engineering_password", {{"current", current}, {"password", next}});
  };
  auto refused = change("wrong", "Field2026x");
  EXPECT_EQ(refused.error, "Incorrect password");
  EXPECT_FALSE(fs::exists(folder_ / kEngineeringPasswordFile));
  // The current password is right this time, so the refusal comes from the empty new one alone.
  EXPECT_EQ(change("Kov908172", "").error, "The new engineering password is empty");
  EXPECT_FALSE(fs::exists(folder_ / kEngineeringPasswordFile));

  ASSERT_TRUE(change("Kov908172", "Field2026x").ok);
  const std::string stored = settingText();
  EXPECT_EQ(stored.find("Field2026x"), std::string::npos);
  EXPECT_NE(stored.find("pbkdf2-hmac-sha256"), std::string::npos);
  // Nothing staged is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  EXPECT_EQ(verify("Field2026x").value, Json(true));
  EXPECT_EQ(verify("Kov908172").value, Json(false));
  // The delivered password no longer changes it either.
  EXPECT_EQ(change("Kov908172", "again").error, "Incorrect password");
  // The refused change must also leave the stored digest as it was.
  EXPECT_EQ(verify("Field2026x").value, Json(true));
}

}  // namespace
}  // namespace belvarin::api
