// The stored console login through the real credential store: gnome-keyring
// in a private D-Bus session, checked from outside with secret-tool; and the
// same calls with no secret service at all. Run through
// gateway/with_keyring.sh, which makes the temporary HOME and says which of
// the two this run is (BELVARIN_TEST_SECRET_STORE).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "api/command_registry.h"
#include "gateway/command_output.h"
#include "tools/gateway_commands.h"
#include "tools/gateway_credentials.h"

namespace belvarin::tools {
namespace {

using belvarin::test::command_output;

const std::string kCredentialsError = "desktop.gatewayAddress.errors.credentials";
const std::string kMarker = "Zq9-pw-\xc3\xa9-unique";  // never to be found in a file

std::string store_mode() {
  const char* v = std::getenv("BELVARIN_TEST_SECRET_STORE");
  return v ? v : "";
}

// The secret as another client of the store sees it.
std::string secret_tool_lookup() {
  return command_output(std::string("secret-tool lookup server ") + kGatewayCredentialService + " user " +
                        kGatewayCredentialAccount + " 2>/dev/null");
}

// Every file under HOME that holds `needle` in clear.
std::vector<std::string> files_holding(const std::string& needle) {
  std::vector<std::string> hits;
  const char* home = std::getenv("HOME");
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    if (content.find(needle) != std::string::npos) hits.push_back(it->path());
  }
  return hits;
}

class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (store_mode() != "keyring") GTEST_SKIP() << "needs gateway/with_keyring.sh";
    ASSERT_FALSE(clear_gateway_credentials().has_value());
  }
};

TEST_F(KeyringStore, RoundTripKeepsTheTextsExactlyAndNothingInClear) {
  auto empty = load_gateway_credentials();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->has_value());

  const GatewayConsoleCredentials saved{"COM3 ", "root", ""};
  ASSERT_FALSE(save_gateway_credentials(saved).has_value());
  auto loaded = load_gateway_credentials();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, saved);  // the trailing space is kept
  EXPECT_EQ(secret_tool_lookup(), R"({"port":"COM3 ","username":"root","password":""})");

  const GatewayConsoleCredentials replaced{"/dev/ttyUSB0", "admin", kMarker};
  ASSERT_FALSE(save_gateway_credentials(replaced).has_value());
  EXPECT_EQ(**load_gateway_credentials(), replaced);
  EXPECT_EQ(files_holding(kMarker), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(std::string(std::getenv("HOME")) + "/.config/com.kx.belvarin.gateway-address.ini"));

  // An invalid save leaves the entry as it was.
  EXPECT_EQ(save_gateway_credentials({"COM3", "   ", "x"}), "desktop.gatewayAddress.errors.invalidInput");
  EXPECT_EQ(**load_gateway_credentials(), replaced);

  EXPECT_FALSE(clear_gateway_credentials().has_value());
  EXPECT_FALSE(clear_gateway_credentials().has_value());  // twice: still no error
  EXPECT_FALSE(load_gateway_credentials()->has_value());
  EXPECT_EQ(secret_tool_lookup(), "");
}

TEST_F(KeyringStore, StoredTextThatIsNoRecordIsTheCredentialsErrorUntilOverwritten) {
  ASSERT_FALSE(save_gateway_credentials({"COM3", "root", "x"}).has_value());
  // Rewrite the same entry from outside, with the schema and attributes the
  // store gave it (so the item is replaced, not joined by a second one).
  const std::string search = std::string("secret-tool search --all server ") + kGatewayCredentialService + " 2>&1";
  const std::string attributes =
      command_output(search + " | sed -n 's/^attribute\\.\\([a-z]*\\) = \\(.*\\)$/\\1 \\2/p;s/^schema = \\(.*\\)$/xdg:schema \\1/p'"
                              " | tr '\\n' ' '");
  ASSERT_NE(attributes.find("user default"), std::string::npos) << attributes;
  ASSERT_NE(attributes.find("xdg:schema "), std::string::npos) << attributes;
  for (const std::string bad : {R"({"port":"COM3","username":"root"})", "not json", R"({"port":"a","username":"b","password":"c"} x)",
                                R"(["a","b","c"])"}) {
    command_output("printf '%s' '" + bad + "' | secret-tool store --label=x " + attributes);
    ASSERT_EQ(secret_tool_lookup(), bad);
    const auto loaded = load_gateway_credentials();
    ASSERT_FALSE(loaded.ok()) << bad;
    EXPECT_EQ(loaded.error(), kCredentialsError);
  }
  ASSERT_FALSE(save_gateway_credentials({"COM4", "root", "y"}).has_value());
  EXPECT_EQ(**load_gateway_credentials(), (GatewayConsoleCredentials{"COM4", "root", "y"}));
  EXPECT_EQ(command_output(search + " | grep -c '^secret = '"), "1\n");  // one entry per user, replaced in place
}

TEST_F(KeyringStore, CommandsAnswerNullRecordsAndErrorTexts) {
  api::CommandRegistry registry;
  api::register_gateway_commands(registry);
  // On a pool thread, as the application runs asynchronous commands, while
  // this thread keeps its event loop turning as the application's does.
  const auto call = [&](const char* name, Json args) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    QThreadPool::globalInstance()->start(
        [&] { answer.set_value(registry.find(name)->body(CommandCall(name, std::move(args), {}))); });
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      QCoreApplication::processEvents();
    }
    return future.get();
  };
  EXPECT_TRUE(call("gateway_address_credentials_load", Json::object()).value.is_null());
  Json creds = Json::parse(R"({"port":"COM3 ","username":"root","password":"pw"})");
  const auto saved = call("gateway_address_credentials_save", Json{{"credentials", creds}});
  EXPECT_TRUE(saved.ok && saved.value.is_null());
  EXPECT_EQ(call("gateway_address_credentials_load", Json::object()).value.dump(), creds.dump());
  creds["username"] = "";
  EXPECT_EQ(call("gateway_address_credentials_save", Json{{"credentials", creds}}).error,
            "desktop.gatewayAddress.errors.invalidInput");
  EXPECT_TRUE(call("gateway_address_credentials_clear", Json::object()).ok);
  EXPECT_TRUE(call("gateway_address_credentials_load", Json::object()).value.is_null());
}

// No secret service (no bus, a bus without one, or one whose start never
// completes): every call says so with its own key, at once rather than after
// the store's answer limit, and the password lands in no file. Validation
// still comes first. The time of the three calls is printed, not judged.
TEST(NoSecretService, EveryCallSaysThereIsNoStoreAndNothingIsWrittenElsewhere) {
  if (store_mode() != "none") GTEST_SKIP() << "needs gateway/with_keyring.sh with a no-store mode";
  const std::string kNoStore = "desktop.gatewayAddress.errors.noCredentialStore";
  const auto start = std::chrono::steady_clock::now();
  const auto loaded = load_gateway_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), kNoStore);
  EXPECT_EQ(save_gateway_credentials({"COM3", "root", kMarker}), kNoStore);
  EXPECT_EQ(clear_gateway_credentials(), kNoStore);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("figure: load, save and clear without a secret service answered in %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(save_gateway_credentials({"COM3", "", "x"}), "desktop.gatewayAddress.errors.invalidInput");
  EXPECT_EQ(files_holding(kMarker), std::vector<std::string>{});
}

}  // namespace
}  // namespace belvarin::tools
