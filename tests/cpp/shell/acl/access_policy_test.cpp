// The access policy as pages meet it: which window may call which service
// command, the file-system scopes with their folder variables and dialog
// picks, and the opener's URL scope.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "shell/acl/access_policy.h"
#include "shell/services/dialogs.h"
#include "shell/services/service_host.h"

namespace fs = std::filesystem;
using namespace belvarin;
using namespace belvarin::shell;

namespace {

// Creates the folders on the way first. The stream is a temporary, so it is closed and its content
// written out by the end of the statement, before a command looks at the file.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string and not as an error, so callers compare
// with the content they expect.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The form in which the read commands answer: an array of byte values, so "AB" is [65, 66]. Going
// through unsigned char keeps bytes above 127 positive.
Json bytes(const std::string& text) {
  Json out = Json::array();
  for (unsigned char c : text) out.push_back(c);
  return out;
}

// Runs the real policy and services over a temporary folder tree, with scripted dialogs and a
// recording URL opener. The member order matters: the host is declared last and so destroyed
// first, while the dialogs and the members its environment's lambdas reach through this pointer
// still exist. The temporary folder is declared first and goes last.
class ShellServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = fs::path(tmp.path().toStdString());
    appData = root / "config/com.kx.belvarin.windows";
    localData = root / "data/com.kx.belvarin.windows";
    outside = root / "outside";
    // The tree has one readable file deep below the data folder, one log directly in the log
    // folder, one log a level deeper, and a file outside that no scope covers.
    writeFile(appData / "resources/presets/deep/preset.json", "{\"p\":1}");
    writeFile(localData / "logs/2026-01-02.log", "log line\n");
    writeFile(localData / "logs/archive/2025-12-31.log", "old\n");
    writeFile(outside / "secret.txt", "secret");
    // A folder whose name only starts like the application's.
    writeFile(root / "config/com.kx.belvarin.windows-other/x.txt", "x");
    // Both links lie inside the data folder but lead out of it, so checking only the written path
    // would let them through.
    fs::create_symlink(outside / "secret.txt", appData / "link-to-secret.txt");
    fs::create_directory_symlink(outside, appData / "link-to-outside");

    ShellEnvironment env;
    env.productName = "Belvarin";
    env.version = "26.10.16-951";
    env.identifier = "com.kx.belvarin.windows";
    env.folders = {appData, appData, localData, localData, localData / "logs"};
    // A page names a base folder by number. Numbers without a folder here give an empty optional.
    env.baseDirectory = [this](int d) -> std::optional<fs::path> {
      if (d == 13 || d == 14) return appData;
      if (d == 15) return localData;
      return std::nullopt;
    };
    // Records the address and reports success instead of starting another program, so tests can
    // count what would have been opened.
    env.openUrl = [this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
      return true;
    };
    // The answers are used up in order, first one save and then one open. After that a dialog
    // behaves as if it had been cancelled.
    dialogs = std::make_unique<ScriptedDialogService>(Json::array({Json{{"save", (outside / "export.json").string()}},
                                                                      Json{{"open", (localData / "logs/archive/2025-12-31.log").string()}}}));
    // The environment gets only a plain pointer; the fixture keeps ownership. It has to be set
    // before the environment is moved into the host.
    env.dialogs = dialogs.get();
    host = std::make_unique<ServiceHost>(policy, std::move(env));
    install_services(*host);
  }

  // Inline spawning: every command has answered when call() returns.
  CommandResult call(const char* window, const std::string& key, Json args = Json::object(), bool local = true) {
    // The callback writes into this local by reference, so it must have run before call() returns.
    // The optional tells whether an answer came at all.
    std::optional<CommandResult> out;
    host->call(Caller{window, window, local}, key, std::move(args), [&](CommandResult r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << key;
    // Returns a failure if nothing answered, so the test goes on and reports it instead of reading
    // an empty optional.
    return out.value_or(CommandResult::failure("no answer"));
  }

  std::string text(const fs::path& p) { return p.string(); }

  QTemporaryDir tmp;
  fs::path root, appData, localData, outside;
  AccessPolicy policy = build_access_policy();
  std::unique_ptr<ScriptedDialogService> dialogs;
  std::vector<std::string> opened;
  std::unique_ptr<ServiceHost> host;
};

}  // namespace

// Counts the whole policy and then checks the shape of each grant, so a command added or widened
// by accident fails here even if no other test calls it.
TEST(AccessPolicyData, GrantsExactlyTheListedCommandsToMainOnly) {
  const AccessPolicy policy = build_access_policy();
  EXPECT_EQ(policy.allowed.size(), 155u);
  EXPECT_TRUE(policy.denied.empty());
  for (const auto& [key, grants] : policy.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
    EXPECT_TRUE(grants[0].localOnly) << key;
    // rfind with position 0 is a prefix test. File-system commands must carry a scope and no other
    // command may have one.
    EXPECT_EQ(grants[0].scope.has_value(), key.rfind("plugin:fs|", 0) == 0) << key;
  }
  // Reading and writing refer to different scopes, so a path can be readable without being
  // writable. A command that is not in the policy makes at() throw and the test fail.
  EXPECT_EQ(policy.allowed.at("plugin:fs|write_text_file")[0].scope, 1u);
  EXPECT_EQ(policy.allowed.at("plugin:fs|read_text_file")[0].scope, 2u);
  EXPECT_EQ(policy.globalScopes.at("fs").allow.size(), 11u);
  EXPECT_EQ(policy.globalScopes.at("opener").allow.size(), 4u);
}

// Runs each command three times with the same arguments: from the application's page in main, from
// another window, and from a foreign page in main. Only the first may succeed.
TEST_F(ShellServices, AGrantedCommandRunsForMainAndIsRefusedElsewhere) {
  struct Case {
    const char* key;
    Json args;
  };
  // The arguments are valid and the first call proves it, so the later refusals can only come from
  // the caller.
  const Case cases[] = {
      {"plugin:app|name", Json::object()},
      {"plugin:app|version", Json::object()},
      {"plugin:path|join", Json{{"paths", {"a", "b"}}}},
      {"plugin:os|os_type", Json::object()},
      {"plugin:fs|exists", Json{{"path", (appData / "resources").string()}}},
      {"plugin:log|log", Json{{"level", 1}, {"message", "quiet"}}},
  };
  for (const auto& c : cases) {
    const CommandResult fromMain = call("main", c.key, c.args);
    EXPECT_TRUE(fromMain.ok) << c.key << ": " << fromMain.error;
    const CommandResult fromSplash = call("waiting_window", c.key, c.args);
    EXPECT_FALSE(fromSplash.ok) << c.key;
    EXPECT_EQ(fromSplash.error, std::string("Command ") + c.key + " not allowed by ACL");
    // A page that is not one of the application's own gets nothing, even in main.
    const CommandResult remote = call("main", c.key, c.args, false);
    EXPECT_EQ(remote.error, std::string("Command ") + c.key + " not allowed by ACL");
  }
  // The values come from the environment set up in the fixture.
  EXPECT_EQ(call("main", "plugin:app|name").value, "Belvarin");
  EXPECT_EQ(call("main", "plugin:app|version").value, "26.10.16-951");
}

// A command that does not exist gets the same answer as one that is merely not granted, so a page
// cannot find out from the error which commands there are.
TEST_F(ShellServices, CommandsOutsideTheGrantsAreRefusedEvenForMain) {
  for (const char* key : {"plugin:window|center", "plugin:window|set_focus", "plugin:window|show",
                          "plugin:window|set_title", "plugin:process|exit", "plugin:os|hostname", "plugin:fs|size",
                          "plugin:shell|execute", "plugin:shell|spawn", "plugin:notification|notify",
                          "plugin:nothing|here"}) {
    EXPECT_EQ(call("main", key).error, std::string("Command ") + key + " not allowed by ACL");
  }
}

// The decision is made on the path after links and ".." are resolved, and folder by folder. A
// plain text prefix test would accept the neighbouring folder whose name only starts alike, and
// "../../outside" would look as if it lay below the data folder.
TEST_F(ShellServices, FileSystemScopesAreCheckedOnResolvedComponents) {
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {appData / "resources/presets/deep/preset.json", true},  // any depth below the data folder
      {localData / "logs/2026-01-02.log", true},               // a direct entry of the log folder
      {localData / "logs/archive/2025-12-31.log", false},      // not a direct entry
      {outside / "secret.txt", false},
      {appData / "link-to-secret.txt", false},                 // the link leads outside
      {appData / "link-to-outside/secret.txt", false},
      {appData / "../../outside/secret.txt", false},
      {root / "config/com.kx.belvarin.windows-other/x.txt", false},  // a name that merely starts alike
  };
  for (const auto& c : cases) {
    const CommandResult r = call("main", "plugin:fs|read_text_file", Json{{"path", c.path.string()}});
    if (c.allowed) {
      EXPECT_TRUE(r.ok) << c.path << ": " << r.error;
    } else {
      // The message repeats the path as the page gave it, so it does not reveal where a link
      // leads.
      EXPECT_EQ(r.error, "forbidden path: " + c.path.string()) << c.path;
    }
  }
  // Relative paths name a base folder by number; file URLs are paths too.
  const CommandResult relative = call("main", "plugin:fs|read_text_file",
                                      Json{{"path", "resources/presets/deep/preset.json"}, {"options", {{"baseDir", 13}}}});
  ASSERT_TRUE(relative.ok) << relative.error;
  EXPECT_EQ(relative.value, bytes("{\"p\":1}"));
  const CommandResult url = call("main", "plugin:fs|read_text_file",
                                 Json{{"path", "file://" + (localData / "logs/2026-01-02.log").string()}});
  EXPECT_EQ(url.value, bytes("log line\n"));
  // Writes below the data folder are allowed; the folder variables alone name the folder.
  const CommandResult listed = call("main", "plugin:fs|read_dir", Json{{"path", (localData / "logs").string()}});
  ASSERT_TRUE(listed.ok) << listed.error;
  // The day's log and the archive folder. Listing names the sub-folder even though the files in it
  // can't be read.
  EXPECT_EQ(listed.value.size(), 2u);
  EXPECT_TRUE(call("main", "plugin:fs|mkdir", Json{{"path", (appData / "a/b").string()}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_EQ(call("main", "plugin:fs|mkdir", Json{{"path", (outside / "a").string()}}).error,
            "forbidden path: " + (outside / "a").string());
}

// A dialog pick widens the scope by exactly the path the user chose, for as long as this host runs
// the test. The same save is tried before and after the pick to show that the dialog makes the
// difference.
TEST_F(ShellServices, APathPickedInADialogBecomesWritableButNothingAboveIt) {
  const fs::path target = outside / "export.json";
  // Sends the write in its header form: the content as Base64 in the body, the path
  // percent-encoded, and the options as JSON text.
  auto save = [&](const fs::path& p, const std::string& text) {
    return call("main", "plugin:fs|write_text_file",
                Json{{"body", QByteArray::fromStdString(text).toBase64().toStdString()},
                     {"headers", {{"path", QUrl::toPercentEncoding(QString::fromStdString(p.string())).toStdString()},
                                  {"options", "{}"}}}});
  };
  EXPECT_EQ(save(target, "before").error, "forbidden path: " + target.string());
  // The refusal must come before the file is opened, or an empty file would be left behind.
  EXPECT_FALSE(fs::exists(target));

  // Takes the first scripted answer. The result is the path from the script, not the default name
  // the page suggested.
  const CommandResult picked = call("main", "plugin:dialog|save", Json{{"options", {{"defaultPath", "export.json"}}}});
  ASSERT_TRUE(picked.ok) << picked.error;
  EXPECT_EQ(picked.value, target.string());

  const CommandResult written = save(target, "{\"exported\":true}");
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(readFile(target), "{\"exported\":true}");
  EXPECT_TRUE(call("main", "plugin:fs|read_text_file", Json{{"path", target.string()}}).ok);
  // The folder of the picked file and its other files stay out of reach.
  EXPECT_EQ(call("main", "plugin:fs|read_dir", Json{{"path", outside.string()}}).error,
            "forbidden path: " + outside.string());
  // The sibling file is refused and, as the next line checks, its content is untouched.
  EXPECT_EQ(save(outside / "secret.txt", "x").error, "forbidden path: " + (outside / "secret.txt").string());
  EXPECT_EQ(readFile(outside / "secret.txt"), "secret");
  // A log in a sub-folder of the log folder is readable once picked.
  const fs::path archived = localData / "logs/archive/2025-12-31.log";
  // Refused at first because it is not a direct entry of the log folder.
  EXPECT_EQ(call("main", "plugin:fs|read_text_file", Json{{"path", archived.string()}}).error,
            "forbidden path: " + archived.string());
  // Takes the second and last scripted answer, which leaves none for the final call of the test.
  EXPECT_EQ(call("main", "plugin:dialog|open", Json{{"options", {{"multiple", false}}}}).value, archived.string());
  EXPECT_EQ(call("main", "plugin:fs|read_text_file", Json{{"path", archived.string()}}).value, bytes("old\n"));
  // A cancelled dialog (no answer left) picks nothing.
  EXPECT_TRUE(call("main", "plugin:dialog|open", Json::object()).value.is_null());
}

// Opening returns a resource number, and later calls name the file only by that number. The handle
// keeps its position between writes, so "AB" and "CD" end up as "ABCD".
TEST_F(ShellServices, AStreamedWriteThroughAFileHandle) {
  const fs::path file = appData / "stream.bin";
  const CommandResult rid = call("main", "plugin:fs|open",
                                 Json{{"path", file.string()}, {"options", {{"read", false}, {"create", true}, {"write", true}}}});
  ASSERT_TRUE(rid.ok) << rid.error;
  for (const char* chunk : {"AB", "CD"}) {
    // In this form the resource number travels as text in the headers.
    const CommandResult w = call("main", "plugin:fs|write",
                                 Json{{"body", QByteArray(chunk).toBase64().toStdString()},
                                      {"headers", {{"rid", std::to_string(rid.value.get<int>())}}}});
    ASSERT_TRUE(w.ok) << w.error;
  }
  // The close comes before the content is read back, so the check does not depend on when the
  // handle writes its data out.
  EXPECT_TRUE(call("main", "plugin:resources|close", Json{{"rid", rid.value}}).ok);
  EXPECT_EQ(readFile(file), "ABCD");
  // Closing removes the number, so a second close finds nothing and fails.
  EXPECT_FALSE(call("main", "plugin:resources|close", Json{{"rid", rid.value}}).ok);
}

// A FIFO with no writer (or a device node) is refused at once instead of
// holding the worker that reads it until a writer comes.
TEST_F(ShellServices, OnlyRegularFilesAreRead) {
  // It lies in a readable part of the scope, so the refusal is due to the kind of file and not to
  // its place.
  const fs::path fifo = appData / "resources/stalled.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A read that waited for a writer gets one, late, and would then succeed.
  std::atomic<bool> answered{false};
  // Keeps a failing test from hanging. It looks every 100 ms and writes nothing for the first 10
  // seconds. If a command is blocked on the FIFO by then, the late text releases it, and the check
  // fails on the wrong answer.
  std::thread lateWriter([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!answered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) continue;
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
      if (fd < 0) continue;
      [[maybe_unused]] const auto n = ::write(fd, "late\n", 5);
      ::close(fd);
    }
  });
  // Uses EXPECT and not ASSERT, because leaving the test early would skip the join of the writer
  // thread.
  for (const char* command : {"plugin:fs|read_file", "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines"}) {
    EXPECT_EQ(call("main", command, Json{{"path", fifo.string()}}).error,
              "failed to open file at path: " + fifo.string() + " with error: not a regular file")
        << command;
  }
  // Has to be set before the join; the writer's loop ends only on this flag.
  answered = true;
  lateWriter.join();
}

// The list of opened addresses is counted after the accepted and again after the refused links, so
// an address that is refused but still passed on would be noticed.
TEST_F(ShellServices, TheOpenerOpensWebMailAndPhoneLinksOnly) {
  for (const char* url : {"https://example.com/a?b=c", "http://example.com", "mailto:support@example.com",
                          "tel:+123456"}) {
    const CommandResult r = call("main", "plugin:opener|open_url", Json{{"url", url}});
    EXPECT_TRUE(r.ok) << url << ": " << r.error;
  }
  EXPECT_EQ(opened.size(), 4u);
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "app://localhost/x",
                          "HTTPS:/example.com", "not a url"}) {
    EXPECT_EQ(call("main", "plugin:opener|open_url", Json{{"url", url}}).error, "Not allowed to open url") << url;
  }
  EXPECT_EQ(opened.size(), 4u);
  // The address itself would be accepted, and the error is the one for the command. The window is
  // therefore checked before the address.
  EXPECT_EQ(call("waiting_window", "plugin:opener|open_url", Json{{"url", "https://example.com"}}).error,
            "Command plugin:opener|open_url not allowed by ACL");
}

// A star stands for any run of characters, slashes included, and the pattern must cover the whole
// text. "a*b*c" fits "axxbyyc" with "xx" and "yy" for the stars, but "axxbyy" has no final c.
TEST(Wildcard, MatchesWholeTexts) {
  EXPECT_TRUE(wildcard_match("https://*", "https://a/b"));
  EXPECT_TRUE(wildcard_match("main", "main"));
  EXPECT_FALSE(wildcard_match("main", "main2"));
  EXPECT_FALSE(wildcard_match("https://*", "http://a"));
  EXPECT_TRUE(wildcard_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(wildcard_match("a*b*c", "axxbyy"));
}

namespace {

// What a folder holds, links as their text, files with their content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keyed by the path relative to the folder, so two snapshots are equal only if names, kinds,
  // link targets and contents all agree.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), folder);
    // The link test comes first because is_directory follows links and would report a link to a
    // folder as a folder. The iterator does not enter linked folders by default.
    if (it->is_symlink()) out[rel.string()] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel.string()] = "folder";
    else out[rel.string()] = "file:" + readFile(it->path());
  }
  return out;
}

}  // namespace

// Every file command on a path through a symbolic link: one that leaves the
// scope is refused whether its target exists or not, alone or in a chain, as
// the last component or as a folder on the way; nothing outside the scope is
// created, changed or removed, and the link itself stays. A link that stays
// inside the scope works as the file it leads to.
TEST_F(ShellServices, ALinkThatLeavesTheScopeIsRefusedByEveryFileCommand) {
  const fs::path inside = appData / "inside.txt";
  const fs::path victim = appData / "victim.txt";
  struct Link {
    const char* what;
    fs::path path;    // what the page names
    bool leaves;      // where it leads is outside the scope
  };
  // Seven links lead outside and two stay inside. With the 17 commands below that makes 9 * 17 =
  // 153 combinations.
  const std::vector<Link> links = {
      {"a dangling link to outside", appData / "dangling.txt", true},
      {"a relative dangling link to outside", appData / "sub/relative.txt", true},
      {"a link to an outside file", appData / "to-outside.txt", true},
      {"a chain of links ending outside", appData / "chain-1.txt", true},
      {"a folder link on the way, existing file", appData / "link-to-outside/secret.txt", true},
      {"a folder link on the way, new file", appData / "link-to-outside/new.txt", true},
      {"a dangling folder link on the way", appData / "gone-folder/new.txt", true},
      {"a link to an inside file", appData / "to-inside.txt", false},
      {"a chain of links ending inside", appData / "chain-in.txt", false},
  };
  // Restores the starting state, since commands on the inside links may change, move or remove
  // files. remove_all deletes a link itself and not its target, and accepts names that do not
  // exist. "moved" and "copy.txt" are left by the rename and copy commands.
  const auto makeLinks = [&] {
    for (const char* name : {"dangling.txt", "sub", "to-outside.txt", "chain-1.txt", "chain-2.txt", "gone-folder",
                             "to-inside.txt", "chain-in.txt", "moved", "copy.txt"})
      fs::remove_all(appData / name);
    writeFile(inside, "inside");
    writeFile(victim, "victim");
    fs::create_directories(appData / "sub");
    // The target does not exist, so creating a file through this link would make planted.txt
    // appear outside.
    fs::create_symlink(outside / "planted.txt", appData / "dangling.txt");
    // The target is relative to the link's own folder: from "sub" the three steps up pass the data
    // folder and "config" and reach the root, then go down into "outside".
    fs::create_symlink("../../../outside/relative.txt", appData / "sub/relative.txt");
    fs::create_symlink(outside / "secret.txt", appData / "to-outside.txt");
    // The first link points to another path inside the data folder, so following only one step
    // would not show that the chain ends outside.
    fs::create_symlink(appData / "chain-2.txt", appData / "chain-1.txt");
    fs::create_symlink(outside / "chained.txt", appData / "chain-2.txt");
    fs::create_directory_symlink(outside / "not-yet", appData / "gone-folder");
    fs::create_symlink(inside, appData / "to-inside.txt");
    fs::create_symlink(appData / "to-inside.txt", appData / "chain-in.txt");
  };
  const auto text = [](const std::string& t) { return QByteArray::fromStdString(t).toBase64().toStdString(); };
  // Each command builds its arguments around the path under test, which lets the same loop serve
  // commands with one path and with two.
  struct Command {
    const char* what;
    std::function<Json(const fs::path&)> args;
    const char* key;
  };
  // Rename and copy appear twice, with the link as source and as destination. The other path is
  // inside the scope each time, so a refusal can only be caused by the link.
  const std::vector<Command> commands = {
      {"read", [](const fs::path& p) { return Json{{"path", p.string()}}; }, "plugin:fs|read_text_file"},
      {"read lines", [](const fs::path& p) { return Json{{"path", p.string()}}; }, "plugin:fs|read_text_file_lines"},
      {"stat", [](const fs::path& p) { return Json{{"path", p.string()}}; }, "plugin:fs|stat"},
      {"lstat", [](const fs::path& p) { return Json{{"path", p.string()}}; }, "plugin:fs|lstat"},
      {"write", [&](const fs::path& p) { return Json{{"path", p.string()}, {"data", "planted"}}; }, "plugin:fs|write_text_file"},
      {"append",
       [&](const fs::path& p) { return Json{{"path", p.string()}, {"data", "planted"}, {"options", {{"append", true}}}}; },
       "plugin:fs|write_file"},
      {"write by header", [&](const fs::path& p) {
         return Json{{"body", text("planted")},
                     {"headers", {{"path", QUrl::toPercentEncoding(QString::fromStdString(p.string())).toStdString()},
                                  {"options", "{}"}}}};
       }, "plugin:fs|write_text_file"},
      {"open to write", [](const fs::path& p) {
         return Json{{"path", p.string()}, {"options", {{"write", true}, {"create", true}}}};
       }, "plugin:fs|open"},
      {"create", [](const fs::path& p) { return Json{{"path", p.string()}}; }, "plugin:fs|create"},
      {"truncate", [](const fs::path& p) { return Json{{"path", p.string()}, {"len", 0}}; }, "plugin:fs|truncate"},
      {"mkdir", [](const fs::path& p) { return Json{{"path", p.string()}, {"options", {{"recursive", true}}}}; }, "plugin:fs|mkdir"},
      {"remove", [](const fs::path& p) { return Json{{"path", p.string()}}; }, "plugin:fs|remove"},
      {"remove recursive", [](const fs::path& p) { return Json{{"path", p.string()}, {"options", {{"recursive", true}}}}; },
       "plugin:fs|remove"},
      {"rename from", [&](const fs::path& p) { return Json{{"oldPath", p.string()}, {"newPath", (appData / "moved").string()}}; },
       "plugin:fs|rename"},
      {"rename onto", [&](const fs::path& p) { return Json{{"oldPath", victim.string()}, {"newPath", p.string()}}; },
       "plugin:fs|rename"},
      {"copy from", [&](const fs::path& p) { return Json{{"fromPath", p.string()}, {"toPath", (appData / "copy.txt").string()}}; },
       "plugin:fs|copy_file"},
      {"copy onto", [&](const fs::path& p) { return Json{{"fromPath", victim.string()}, {"toPath", p.string()}}; },
       "plugin:fs|copy_file"},
  };

  makeLinks();
  const auto outsideBefore = snapshot(outside);
  for (const auto& link : links) {
    for (const auto& command : commands) {
      // Rebuilt before each command, so no combination sees what an earlier one left behind.
      makeLinks();
      const std::string where = std::string(command.what) + " on " + link.what;
      const CommandResult r = call("main", command.key, command.args(link.path));
      if (link.leaves) {
        // Links that stay inside get no such check, because not every command has to succeed on
        // them. For those only the outside folder is compared.
        EXPECT_EQ(r.error, "forbidden path: " + link.path.string()) << where;
      }
      // An integer answer is taken as the number of an open handle and closed, so handles do not
      // pile up over the loop.
      if (r.ok && r.value.is_number_integer()) call("main", "plugin:resources|close", Json{{"rid", r.value}});
      // Checked after each combination and not once at the end, so the message names the command
      // and the link that did the damage.
      EXPECT_EQ(snapshot(outside), outsideBefore) << where;
    }
  }

  // Inside the scope a link is the file it leads to for content, and itself
  // for a removal or a rename.
  makeLinks();
  EXPECT_EQ(call("main", "plugin:fs|read_text_file", Json{{"path", (appData / "chain-in.txt").string()}}).value, bytes("inside"));
  // The write follows two links, from chain-in.txt to to-inside.txt to inside.txt.
  ASSERT_TRUE(call("main", "plugin:fs|write_text_file", Json{{"path", (appData / "chain-in.txt").string()}, {"data", "new"}}).ok);
  EXPECT_EQ(readFile(inside), "new");
  // Both links must survive the write. Saving by replacing the named file would turn the link into
  // an ordinary file and leave inside.txt unchanged.
  EXPECT_TRUE(fs::is_symlink(appData / "chain-in.txt"));
  EXPECT_TRUE(fs::is_symlink(appData / "to-inside.txt"));
  ASSERT_TRUE(call("main", "plugin:fs|remove", Json{{"path", (appData / "to-inside.txt").string()}}).ok);
  // symlink_status looks at the link itself, whereas a plain exists would follow it and answer for
  // the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(appData / "to-inside.txt")));
  EXPECT_EQ(readFile(inside), "new");
  // A folder removed whole takes a link inside it, never what it leads to.
  fs::create_directories(appData / "tree/deeper");
  // The link sits two levels down, so the recursive removal meets it on its way and not as the
  // path it was given.
  fs::create_directory_symlink(outside, appData / "tree/deeper/out");
  ASSERT_TRUE(call("main", "plugin:fs|remove", Json{{"path", (appData / "tree").string()}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(appData / "tree"));
  EXPECT_EQ(snapshot(outside), outsideBefore);
}
