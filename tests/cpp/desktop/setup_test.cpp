/*
 * Tests the application's start-up on real folders with a fake application handle.
 * initialize_app_resources copies the bundled resources folder into the configuration folder once;
 * app_setup runs it, logs a failure, goes on, and swaps the windows when its flag is set. The
 * fixture starts the process-wide log in a fresh folder for each test, and what was done is judged
 * by the resulting file tree, the recorded window calls and the log records. Further tests cover
 * the folder lookup from environment variables and the report on configuration files that cannot
 * be used.
 */
#include "desktop/setup.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/engineering_unlock.h"
#include "core/log.h"
#include "core/paths.h"
#include "desktop/config_check.h"

namespace {

namespace fs = std::filesystem;
using belvarin::AppHandle;
using belvarin::Error;
using belvarin::Expected;
using belvarin::Json;
using belvarin::Status;
using belvarin::desktop::app_setup;
using belvarin::desktop::initialize_app_resources;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Relative path -> content ("<dir>" for folders) of a whole tree.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // fs::relative resolves symbolic links, so a link is entered under the path of the file it
    // points to, not under its own name.
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : read_text(e.path());
  }
  return out;
}

// Stands in for the application shell. Folders and window errors are plain fields a test can set;
// both folders start out as errors until one is given.
class FakeApp : public AppHandle {
 public:
  std::map<std::string, bool> windows{{"main", false}, {"waiting_window", true}};  // label -> visible
  Status showError;
  Status closeError;
  std::vector<std::string> calls;
  Expected<fs::path> config{Error{"unknown path"}};
  Expected<fs::path> resources{Error{"unknown path"}};

  bool has_window(const std::string& label) override { return windows.contains(label); }
  Status show_window(const std::string& label) override {
    // Noted before the error check, so calls also lists the attempts that were refused.
    calls.push_back("show " + label);
    if (showError) return showError;
    windows[label] = true;
    return std::nullopt;
  }
  Status close_window(const std::string& label) override {
    calls.push_back("close " + label);
    if (closeError) return closeError;
    windows.erase(label);
    return std::nullopt;
  }
  void emit_event(const std::string&, const Json&) override {}
  Status open_with_system(const std::string&) override { return std::nullopt; }
  Expected<fs::path> config_dir() override { return config; }
  Expected<fs::path> log_dir() override { return Error{"unknown path"}; }
  Expected<fs::path> resource_dir() override { return resources; }
};

// Each test gets its own folders and its own log file, read back to check
// the records.
class SetupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = fs::path(tmp_.path().toStdString());
    // The log is process-wide. Starting it in this test's own folder separates its records from
    // those of earlier tests.
    ASSERT_EQ(belvarin::logging::start(root_ / "logs"), std::nullopt);
    // Only the paths are set; neither folder is created. The first-start test relies on this when
    // it expects the record about the created configuration folder.
    app_.config = root_ / "roaming" / "com.kx.belvarin.windows";
    app_.resources = root_ / "install";
  }

  fs::path config() const { return app_.config.value(); }
  fs::path source() const { return app_.resources.value() / "resources"; }
  fs::path target() const { return config() / "resources"; }

  // The records written since SetUp, without their time stamps.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "logs")) {
      std::istringstream in(read_text(e.path()));
      for (std::string line; std::getline(in, line);) {
        // The stamp "[YYYY-MM-DD hh:mm:ss]" is 21 characters long, with its closing bracket at
        // index 20. Lines without it, or with nothing after it, are skipped.
        if (line.size() > 21 && line[0] == '[' && line[20] == ']') out.push_back(line.substr(21));
      }
    }
    return out;
  }
  std::vector<std::string> records_of(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  QTemporaryDir tmp_;
  fs::path root_;
  FakeApp app_;
};

using SetupResources = SetupTest;

TEST_F(SetupResources, FirstStartCopiesTheWholeTreeAndLaterStartsSkip) {
  write_text(source() / "presets" / "a.json", "{\"a\":1}");
  // The length is given because the text begins with a zero byte, which would otherwise end it at
  // once.
  write_text(source() / "presets" / "lora" / "deep" / "b.bin", std::string("\0\1\2", 3));
  write_text(source() / "readme.txt", "hello");
  fs::create_directories(source() / "empty");
  fs::create_symlink(source() / "readme.txt", source() / "link.txt");

  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);

  auto expected = tree(source());
  // tree() lists the source's link under readme.txt, so the copy's own entry has to be added by
  // hand.
  expected["link.txt"] = "hello";  // the link arrives as a plain file
  EXPECT_EQ(tree(target()), expected);
  EXPECT_FALSE(fs::is_symlink(target() / "link.txt"));
  EXPECT_FALSE(fs::exists(config() / "resources.partial"));

  // A file added by the user shows that the second start leaves the folder alone: a fresh copy in
  // its place would lose it.
  write_text(target() / "user-added.txt", "mine");
  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);
  EXPECT_EQ(read_text(target() / "user-added.txt"), "mine");

  const std::string p = "[INFO][app_lib::desktop] ";
  EXPECT_EQ(records_of(p), (std::vector<std::string>{
                               p + "Created config directory: " + config().string(),
                               p + "Resources directory not found! Copying full resources folder from " +
                                   source().string() + " to " + target().string(),
                               p + "Resources directory already exists at " + target().string() + ", skipping copy.",
                           }));
}

TEST_F(SetupResources, AFileNamedResourcesCountsAsExisting) {
  write_text(source() / "a.txt", "a");
  // Makes the target a regular file. Anything under that name stops the copy, so nothing of the
  // user's is replaced.
  write_text(target(), "not a folder");

  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);
  EXPECT_EQ(read_text(target()), "not a folder");
  EXPECT_EQ(records_of("[INFO]").back(),
            "[INFO][app_lib::desktop] Resources directory already exists at " + target().string() + ", skipping copy.");
}

TEST_F(SetupResources, MissingBundledFolderWarnsAtEveryStart) {
  fs::create_directories(app_.resources.value());
  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);
  // The first attempt creates no target, so the second runs into the same missing source and warns
  // again.
  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);

  EXPECT_FALSE(fs::exists(target()));
  const std::string warning = "[WARN][app_lib::desktop] Bundled resources directory not found: " + source().string();
  EXPECT_EQ(records_of("[WARN]"), (std::vector<std::string>{warning, warning}));
}

TEST_F(SetupResources, FailedCopyLeavesNoTargetAndTheNextStartCopies) {
  write_text(source() / "a.txt", "a");
  write_text(source() / "sub" / "b.txt", "b");
  // A link to a file that does not exist cannot be copied, which makes the copy fail in the middle
  // of the tree.
  fs::create_symlink(source() / "gone.txt", source() / "sub" / "dangling");

  app_setup(app_, false);

  // symlink_status looks at the entry itself. A plain exists() follows links and would overlook a
  // dangling one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(config() / "resources.partial")));
  const auto errors = records_of("[ERROR]");
  // One record comes from the copy step and one from app_setup, which logs the status it got back.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("[ERROR][app_lib::desktop] Failed to copy resources directory: " +
                                    (source() / "sub" / "dangling").string()))
      << errors[0];
  // The first ": " ends the fixed words, as the "::" in the target has no space after it. What
  // follows is the cause, and the second record must repeat it word for word.
  const std::string cause = errors[0].substr(errors[0].find(": ") + 2);
  EXPECT_EQ(errors[1], "[ERROR][app_lib::desktop] Failed to initialize app resources: " + cause);

  fs::remove(source() / "sub" / "dangling");
  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);
  EXPECT_EQ(tree(target()), tree(source()));
}

TEST_F(SetupResources, LeftoverPartialCopyIsDiscarded) {
  write_text(source() / "a.txt", "a");
  // The copy is built under this name and has the final one only when it is complete. If the
  // leftover were reused, stale.txt would end up in the target.
  write_text(config() / "resources.partial" / "stale.txt", "from a crashed start");

  EXPECT_EQ(initialize_app_resources(app_), std::nullopt);
  EXPECT_EQ(tree(target()), tree(source()));
  EXPECT_FALSE(fs::exists(config() / "resources.partial"));
}

TEST_F(SetupResources, ResolverFailureIsReportedOnceAndStartUpGoesOn) {
  app_.config = Error{"unknown path"};
  // Returns the error without logging it. app_setup below adds the record, so after both calls
  // exactly one is expected.
  const Status status = initialize_app_resources(app_);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text, "unknown path");

  app_setup(app_, false);
  EXPECT_EQ(records_of("[ERROR]"),
            (std::vector<std::string>{"[ERROR][app_lib::desktop] Failed to initialize app resources: unknown path"}));
}

// --- the window swap ----------------------------------------------------------------------

struct WindowCase {
  const char* name;
  bool safeBound;
  bool windowsExist;
  // Makes both showing and closing fail. Both calls are still expected, in the same order, so a
  // failed show does not stop the close.
  bool shellRefuses;
  std::vector<std::string> calls;
  std::vector<std::string> warnings;
};

using SetupWindows = SetupTest;

TEST_F(SetupWindows, OnlySafeBoundModeSwapsTheWindows) {
  const std::string p = "[WARN][app_lib::desktop] ";
  const WindowCase cases[] = {
      {"production", false, true, false, {}, {}},
      {"safe-bound", true, true, false, {"show main", "close waiting_window"}, {}},
      {"safe-bound, no windows", true, false, false, {}, {}},
      {"safe-bound, shell refuses",
       true,
       true,
       true,
       {"show main", "close waiting_window"},
       {p + "Failed to show the Korvanstep main window: shell is ending",
        p + "Failed to close the Korvanstep waiting window: shell is ending"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each gets a log folder of its own; otherwise the warnings of
    // an earlier case would be counted again.
    ASSERT_EQ(belvarin::logging::start(root_ / ("logs-" + std::string(c.name))), std::nullopt);
    FakeApp app;
    app.config = root_ / "roaming";
    app.resources = root_ / "install";  // no bundled folder: one warning from the copy step
    if (!c.windowsExist) app.windows.clear();
    if (c.shellRefuses) app.showError = app.closeError = Error{"shell is ending"};

    app_setup(app, c.safeBound);

    EXPECT_EQ(app.calls, c.calls);
    // In the refusing case the calls are recorded but the fake's windows stay as they were, so
    // their state is checked only where the calls succeed.
    if (c.safeBound && c.windowsExist && !c.shellRefuses) {
      EXPECT_TRUE(app.windows.at("main"));
      EXPECT_FALSE(app.windows.contains("waiting_window"));
    }
    std::vector<std::string> warnings;
    for (const auto& e : fs::directory_iterator(root_ / ("logs-" + std::string(c.name)))) {
      std::istringstream in(read_text(e.path()));
      for (std::string line; std::getline(in, line);) {
        // Picks the window warnings by a word from their text, which leaves out the copy step's
        // warning. The first 21 characters are the time stamp.
        if (line.find("Korvanstep") != std::string::npos) warnings.push_back(line.substr(21));
      }
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// --- the folders ---------------------------------------------------------------------------

class ScopedEnv {
 public:
  // A null value unsets the variable for the scope. The change applies to the whole process until
  // the destructor runs.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set, which differs from set to "": the first is unset again,
  // the second restored.
  std::optional<std::string> old_;
};

TEST(SetupPaths, FoldersFollowTheXdgVariablesThenHome) {
  namespace paths = belvarin::paths;
  {
    ScopedEnv home("HOME", "/home/eng");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(paths::config_dir().value(), fs::path("/home/eng/.config/com.kx.belvarin.windows"));
    EXPECT_EQ(paths::local_data_dir().value(), fs::path("/home/eng/.local/share/com.kx.belvarin.windows"));
    EXPECT_EQ(paths::log_dir().value(), fs::path("/home/eng/.local/share/com.kx.belvarin.windows/logs"));
  }
  {
    // Without HOME the two XDG variables have to be enough. The logs lie under the data folder,
    // not the configuration folder.
    ScopedEnv home("HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(paths::config_dir().value(), fs::path("/cfg/com.kx.belvarin.windows"));
    EXPECT_EQ(paths::log_dir().value(), fs::path("/data/com.kx.belvarin.windows/logs"));
  }
  {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ASSERT_FALSE(paths::config_dir().ok());
    EXPECT_EQ(paths::config_dir().error(), "unknown path");
    EXPECT_EQ(paths::log_dir().error(), "unknown path");
  }
}

TEST(SetupPaths, ResourceFolderIsTheExecutablesAndDisplayReplacesBadBytes) {
  namespace paths = belvarin::paths;
  const auto dir = paths::resource_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // The running test program must itself lie in the returned folder; /proc/self/exe gives its name
  // on Linux.
  EXPECT_TRUE(fs::exists(dir.value() / fs::read_symlink("/proc/self/exe").filename()));

  EXPECT_EQ(paths::display(fs::path("/tmp/caf\xc3\xa9")), "/tmp/caf\xc3\xa9");
  // The byte e9 starts a three-byte UTF-8 sequence that never continues, so it is shown as U+FFFD,
  // the bytes ef bf bd. The valid c3 a9 above stays unchanged.
  EXPECT_EQ(paths::display(fs::path("/tmp/caf\xe9")), "/tmp/caf\xef\xbf\xbd");
}

}  // namespace

// Damaged files of the configuration folder: each is named in the log with
// the reason it cannot be used, and kept exactly as it was; the files the
// application can use, and files it never reads, are not named.
TEST_F(SetupResources, DamagedConfigurationFilesAreNamedAndKept) {
  const fs::path groups = config() / "resources" / "config";
  // Well-formed JSON, 100000 arrays deep, so only the depth can be the reason for refusing it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string file;
    std::string content;
    std::string why;  // empty: usable, not named
  };
  // The reasons cover different stages: size (20 * 1024 * 1024 is 20971520 bytes), encoding (89
  // cannot begin a UTF-8 character), syntax, depth and the fields of a command, counted from 1.
  // The last two files are the counterpart: one usable, one broken but under a name that is not
  // looked at.
  const std::vector<Case> cases = {
      {"engineering_password.json", "{\"algorithm\":\"pbkdf2-hmac-sha256\",\"iterations\":600000,\"sa", "not JSON: "},
      {"ota_transfer_key.txt", std::string(20 * 1024 * 1024, 'a'),
       "20971520 bytes, more than such a file can hold (4096 bytes)"},
      {"resources/config/config_instr_Binary.json", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not text (not UTF-8)"},
      {"resources/config/config_instr_Deep.json", deep, "JSON nested deeper than 128 levels"},
      {"resources/config/config_instr_Items.json", "[{\"name\":\"a\",\"send_hex\":\"yes\"}]",
       "command 1: send_hex or add_crlf is not true or false"},
      {"resources/config/config_instr_Modbus-RTU.json", "[{\"name\":\"Read\",\"label\":\"01 03 00 00 00 01\",\"send_hex\":true}]", ""},
      {"resources/config/other.json", "not json, and never read", ""},
  };
  for (const auto& c : cases) write_text(config() / c.file, c.content);
  const auto before = tree(config());

  belvarin::desktop::report_unusable_config_files(config());

  const auto named = records_of("[WARN][app_lib::desktop] Configuration file not used, kept as it is: ");
  for (const auto& c : cases) {
    const std::string prefix = "[WARN][app_lib::desktop] Configuration file not used, kept as it is: " +
                               (config() / c.file).string() + ": ";
    // Searched by path, so the order in which the files are reported does not matter.
    const auto line = std::find_if(named.begin(), named.end(), [&](const std::string& r) { return r.starts_with(prefix); });
    if (c.why.empty()) {
      EXPECT_EQ(line, named.end()) << c.file;
    } else {
      ASSERT_NE(line, named.end()) << c.file;
      EXPECT_TRUE(line->substr(prefix.size()).starts_with(c.why)) << *line;
    }
  }
  // Five cases have a reason. The total catches a record that belongs to none of them or a file
  // named twice.
  EXPECT_EQ(named.size(), 5u);
  // Compares names and contents of the whole folder, so a changed, moved or added file would show.
  EXPECT_EQ(tree(config()), before);
  // A digest of this program and a key prefix in its usual form are used.
  write_text(config() / "engineering_password.json",
             belvarin::api::digest_to_json(belvarin::api::make_password_digest("x", 10000)).dump());
  write_text(config() / "ota_transfer_key.txt", "a5:5a:01:02:03:04:05:06:07:08:c3:3c\n");
  for (const auto& f : belvarin::desktop::unusable_config_files(config())) {
    // Both repaired files lie directly in the configuration folder, so whatever is still reported
    // must come from resources/config.
    EXPECT_EQ(f.path.parent_path(), groups) << f.path << ": " << f.why;
  }
  // A configuration folder that is a link (to another disk) is looked into.
  fs::create_directory_symlink(config(), root_ / "linked-config");
  const auto viaLink = belvarin::desktop::unusable_config_files(root_ / "linked-config");
  // The three broken files in resources/config are found through the link as well. The check below
  // makes sure they are reported for their contents and not for having been reached through a
  // link.
  EXPECT_EQ(viaLink.size(), 3u);
  for (const auto& f : viaLink) EXPECT_NE(f.why, "a symbolic link, not a file") << f.path;
}
