// The application's command registry and the dispatcher's argument rules,
// through the real dispatcher with stand-in bodies that echo what they were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "api/app_commands.h"
#include "api/app_handle.h"
#include "api/dispatcher.h"
#include "api/transport_commands.h"
#include "browser_service/browser_service.h"
#include "browser_service/browser_service_commands.h"
#include "desktop/commands.h"
#include "safe_startup/korvanstep_safe_startup.h"
#include "shell/ipc_bridge.h"
#include "tools/modbus_commands.h"

using namespace belvarin;
using namespace belvarin::api;

namespace {

// The registry exactly as the run sequence composes it. Its transport rows
// need the manager; no test here reaches a transport body through it.
const CommandRegistry& applicationTable() {
  // Built once and kept for the whole run, so the references, row addresses and name views that
  // the tests take from it stay valid.
  static const CommandRegistry table =
      desktop::application_commands(make_transport_services(corvexa::TransportManager::global()));
  return table;
}

// A dispatcher over the application's real rows whose tasks wait in a queue until drain() runs
// them, so a test can look at the state between dispatch and answer. The dispatcher holds
// addresses of gate and browser, and its bodies and task runner capture this, so the harness must
// outlive each dispatcher it makes and must not be moved.
struct Harness {
  safe_startup::KorvanstepSerialStartup gate{safe_startup::SafeSerialMode{}};
  BrowserService browser;
  std::deque<std::function<void()>> tasks;  // the async runtime, run by hand
  // In the order the answers arrive, which can differ from the order of the calls.
  std::vector<CommandResult> answers;
  int bodyCalls = 0;

  // Every row of the application's table; the body from `real` where it has
  // the row, else a stand-in that echoes the command's name.
  Dispatcher make(const CommandRegistry& real = {}) {
    CommandRegistry table;
    // Copied on purpose: the body is replaced below, and the shared table must stay as it is.
    for (CommandSpec row : applicationTable().rows()) {
      if (const CommandSpec* r = real.find(row.name)) {
        // Only the body is taken over. Kind and arguments still come from the application's row,
        // so its argument rules are tested either way.
        row.body = r->body;
      } else {
        row.body = [this](const CommandCall& call) {
          ++bodyCalls;
          return CommandResult::success(Json{{"name", call.name()}});
        };
      }
      table.add(std::move(row));
    }
    // The application handle is null, so a body placed in this table must not reach for
    // call.app().
    return Dispatcher({nullptr, &gate, &browser}, std::move(table),
                      [this](std::function<void()> t) { tasks.push_back(std::move(t)); });
  }
  // Returns whether dispatch took the name. The answer itself lands in answers, for an
  // asynchronous command only after drain().
  bool call(const Dispatcher& d, const std::string& name, Json args, bool bytes = false) {
    return d.dispatch({name, std::move(args), bytes}, [this](CommandResult r) { answers.push_back(std::move(r)); });
  }
  // The arguments as the page's bridge sends them: JSON text, repeats and all.
  bool callText(const Dispatcher& d, const std::string& name, const std::string& text) {
    // Parsed arguments can hold a name only once, so the repeats travel beside them. Passing args
    // alone would hide every duplicate from the dispatcher.
    shell::IpcArgs parsed = shell::parse_ipc_args(text);
    return d.dispatch({name, std::move(parsed.args), false, std::move(parsed.repeatedKeys)},
                      [this](CommandResult r) { answers.push_back(std::move(r)); });
  }
  void drain() {
    while (!tasks.empty()) {
      // Taken off the queue before it runs, so a task may add further tasks, and the loop runs
      // those as well.
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
};

}  // namespace

// Pins the shape of the command table. Adding or removing a command, or changing its kind, means
// changing the counts below.
TEST(DispatcherTable, CountsKindsAndNameLengths) {
  int sync = 0, async = 0;
  const CommandRegistry& table = applicationTable();
  std::vector<std::string_view> names;
  for (const auto& spec : table.rows()) {
    (spec.kind == Kind::Sync ? sync : async)++;
    const std::string n = spec.name;
    // The limits 11 and 40 are the shortest and longest names allowed here. The test for unknown
    // names tries lengths just outside them, 10 and 41.
    EXPECT_GE(n.size(), 11u) << n;
    EXPECT_LE(n.size(), 40u) << n;
    // Compares addresses: find must return the very row in the table, not a copy or another row of
    // the same name.
    EXPECT_EQ(table.find(n), &spec);
    names.push_back(spec.name);
  }
  // 24 and 30 make 54 commands in all.
  EXPECT_EQ(sync, 24);
  EXPECT_EQ(async, 30);
  // The rows come grouped by name length, shortest first.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](auto a, auto b) { return a.size() < b.size(); }));
  EXPECT_EQ(names, command_names(table));
}

// Registration mistakes throw std::logic_error instead of being ignored or overwriting an earlier
// row.
TEST(DispatcherTable, RegistrationFaultsAreRefused) {
  CommandRegistry r;
  auto ok = [](const CommandCall&) { return CommandResult::success(); };
  r.add({"get_platform", {}, Kind::Sync, ok});
  EXPECT_THROW(r.add({"get_platform", {}, Kind::Sync, ok}), std::logic_error);
  // One fault each: empty, upper case, a space, a hyphen, and the punctuation of a plugin-style
  // name. A hyphen is refused here although event names may have one.
  for (const char* malformed : {"", "Get_Platform", "get platform", "get-platform", "plugin:os|platform"}) {
    EXPECT_THROW(r.add({malformed, {}, Kind::Sync, ok}), std::logic_error) << malformed;
  }
  // The name is valid and only the body is missing. The refused row must leave nothing behind,
  // since the same name is added successfully next.
  EXPECT_THROW(r.add({"get_log_dir", {}, Kind::Sync, nullptr}), std::logic_error);
  // Rows registered in any order are kept grouped by name length.
  r.add({"get_log_dir", {}, Kind::Sync, ok});
  ASSERT_EQ(r.rows().size(), 2u);
  // get_log_dir has 11 characters and get_platform 12, so the row added later moves to the front.
  EXPECT_EQ(r.rows()[0].name, "get_log_dir");
  // Events: each once, whoever declares them; hyphens allowed, nothing else outside snake case.
  r.add_event("transport_status");
  r.add_event("modbus-server-update");
  r.add_event("transport_status");
  // Added as transport, modbus, transport: the repeat is dropped without an error and the rest
  // come out in alphabetical order.
  EXPECT_EQ(r.events(), (std::vector<std::string>{"modbus-server-update", "transport_status"}));
  EXPECT_THROW(r.add_event("Transport Status"), std::logic_error);
  // The contract lists the name and kind of each command but not its arguments, so a changed
  // argument list does not show in it.
  EXPECT_EQ(contract_json(r),
            Json::parse(R"({"commands": [{"name": "get_log_dir", "kind": "sync"}, {"name": "get_platform", "kind": "sync"}],
                            "events": ["modbus-server-update", "transport_status"]})"));
}

TEST(DispatcherTable, UnknownNamesAreDeclinedWithoutAnswer) {
  Harness h;
  auto d = h.make();
  // Near misses of a real name, one character short, one too many or in another case, then lengths
  // outside the table's range. A lookup by prefix or one that ignored case would accept some of
  // them.
  const std::vector<std::string> names = {"get_platfor", "get_platforms", "Get_Platform", "GET_PLATFORM", "get_plat",
                                          std::string(10, 'a'), std::string(41, 'a'), ""};
  for (const auto& name : names) {
    // False is the only sign the caller gets. No answer is given and no task queued, so the caller
    // has to produce the not-found text itself.
    EXPECT_FALSE(h.call(d, name, Json::object())) << name;
  }
  EXPECT_TRUE(h.answers.empty());
  EXPECT_TRUE(h.tasks.empty());
  EXPECT_EQ(not_found_text("get_plat"), "Command get_plat not found");
}

// One call given as raw JSON text, so that a case can repeat a name, which a built Json value
// could not express.
struct ArgCase {
  const char* command;
  const char* args;  // JSON
  const char* error; // "" = accepted
};

class DispatcherArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(DispatcherArgs, AnswersTheExactText) {
  const auto& c = GetParam();
  Harness h;
  auto d = h.make();
  // True even when the arguments are bad: it says that the name is known, and the argument error
  // follows as the answer.
  ASSERT_TRUE(h.callText(d, c.command, c.args));
  h.drain();  // asynchronous commands answer from their task, even on bad arguments
  // Exactly one answer, whether the command is synchronous or not and whether it succeeds or
  // fails.
  ASSERT_EQ(h.answers.size(), 1u);
  const auto& r = h.answers[0];
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(h.bodyCalls, 1);
  } else {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(h.bodyCalls, 0) << "a failed argument must never reach the body";
  }
}

// The cases sit on the borders of the rules. For a u16, 65535 passes and 70000 does not. An
// optional source may be null or absent, while the required result may be null but not absent.
// Unknown names are ignored, even when repeated, but a repeat inside an argument that is read is
// refused at any depth, and the text then names the inner field and not the argument.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherArgs,
    ::testing::Values(
        ArgCase{"transport_send", R"({"sendHex":true})",
                "invalid args `data` for command `transport_send`: command transport_send missing required key data"},
        ArgCase{"transport_send", R"({"data":"01","sendHex":"true"})",
                "invalid args `sendHex` for command `transport_send`: invalid type: string \"true\", expected a boolean"},
        ArgCase{"transport_send", R"({"data":"01","sendHex":false,"extra":[1,2]})", ""},
        // arguments are read in table order: the first failure decides
        ArgCase{"transport_send", R"({"data":5})",
                "invalid args `data` for command `transport_send`: invalid type: integer `5`, expected a string"},
        ArgCase{"transport_status", R"({"source":7})",
                "invalid args `source` for command `transport_status`: invalid value: 7, expected one of: 0, 1, 2, 3"},
        ArgCase{"transport_status", R"({"source":null})", ""},
        ArgCase{"transport_status", R"({})", ""},
        ArgCase{"transport_status", R"({"source":1})", ""},
        ArgCase{"start_modbus_server", R"({"port":70000})",
                "invalid args `port` for command `start_modbus_server`: invalid value: integer `70000`, expected u16"},
        ArgCase{"start_modbus_server", R"({"port":-1})",
                "invalid args `port` for command `start_modbus_server`: invalid value: integer `-1`, expected u16"},
        ArgCase{"start_modbus_server", R"({"port":1.5})",
                "invalid args `port` for command `start_modbus_server`: invalid type: floating point `1.5`, expected u16"},
        ArgCase{"start_modbus_server", R"({"port":65535})", ""},
        ArgCase{"parse_ota_v1_bytes", R"({"bytes":[0,255,256],"fileName":"a.bin"})",
                "invalid args `bytes` for command `parse_ota_v1_bytes`: invalid value: integer `256`, expected u8"},
        ArgCase{"transport_connect", R"({"config":"COM3"})",
                "invalid args `config` for command `transport_connect`: invalid type: string \"COM3\", expected struct TransportConfig"},
        ArgCase{"set_modbus_server_data", R"({"regType":"Coils","address":1,"value":1})",
                "invalid args `regType` for command `set_modbus_server_data`: unknown variant `Coils`, expected one of `Coil`, `DiscreteInput`, `InputRegister`, `HoldingRegister`"},
        ArgCase{"set_modbus_server_data", R"({"regType":"HoldingRegister","address":1,"value":65535})", ""},
        ArgCase{"scan_serial_auto_detect_stream", R"({"config":{"port":"COM3","baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0},"preferredBauds":[9600,-5]})",
                "invalid args `preferredBauds` for command `scan_serial_auto_detect_stream`: invalid value: integer `-5`, expected u32"},
        ArgCase{"complete_browser_request", R"({"id":"x"})",
                "invalid args `result` for command `complete_browser_request`: command complete_browser_request missing required key result"},
        ArgCase{"complete_browser_request", R"({"id":"x","result":null})", ""},
        // A name given twice is refused wherever it is, with the record reader's text.
        ArgCase{"start_modbus_server", R"({"port":502,"port":503})",
                "invalid args `port` for command `start_modbus_server`: duplicate field `port`"},
        ArgCase{"parse_ota_v1_file", R"({"path":"/tmp/a.bin","path":"/tmp/b.bin"})",
                "invalid args `path` for command `parse_ota_v1_file`: duplicate field `path`"},
        ArgCase{"transport_send", R"({"data":"01","sendHex":true,"sendHex":false})",
                "invalid args `sendHex` for command `transport_send`: duplicate field `sendHex`"},
        ArgCase{"transport_connect", R"({"config":{"source":0,"serial":{"port":"COM3","port":"COM4","baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0}}})",
                "invalid args `config` for command `transport_connect`: duplicate field `port`"},
        ArgCase{"complete_browser_request", R"({"id":"x","result":{"ok":true,"value":{"a":1,"a":2}}})",
                "invalid args `result` for command `complete_browser_request`: duplicate field `a`"},
        // Repeats of a name the command does not read change nothing.
        ArgCase{"transport_status", R"({"extra":1,"extra":2})", ""}));

// The last argument marks the call as a bytes payload, which has no named values. The refusal
// therefore names the first argument the command reads, path, and differs from the text for a
// missing key.
TEST(Dispatcher, BytesPayloadIsRefusedForTheFirstJsonArgument) {
  Harness h;
  auto d = h.make();
  ASSERT_TRUE(h.call(d, "read_ota_package_bytes", Json::object(), true));
  h.drain();  // the package reads run on the async runtime
  ASSERT_EQ(h.answers.size(), 1u);
  EXPECT_EQ(h.answers[0].error,
            "invalid args `path` for command `read_ota_package_bytes`: command read_ota_package_bytes expected a value "
            "for key path but the IPC call used a bytes payload");
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheirTaskAndSyncAtOnce) {
  Harness h;
  auto d = h.make();
  ASSERT_TRUE(h.call(d, "transport_status", Json::object()));
  // transport_status is asynchronous, so its task is still waiting in the queue. The synchronous
  // get_platform called after it answers inside dispatch and overtakes it.
  EXPECT_TRUE(h.answers.empty()) << "dispatch must return before the task runs";
  ASSERT_TRUE(h.call(d, "get_platform", Json::object()));
  ASSERT_EQ(h.answers.size(), 1u) << "a later synchronous command may answer first";
  EXPECT_EQ(h.answers[0].value["name"], "get_platform");
  h.drain();
  ASSERT_EQ(h.answers.size(), 2u);
  EXPECT_EQ(h.answers[1].value["name"], "transport_status");
}

TEST(Dispatcher, SerialPortsAreEmptyOutsideProductionWithoutAskingTheBody) {
  // Both modes that are not production must behave alike: one with a bound serial setup, one whose
  // setup is invalid.
  for (auto kind : {safe_startup::SafeSerialMode::Kind::SafeBound, safe_startup::SafeSerialMode::Kind::Invalid}) {
    Harness h;
    safe_startup::SafeSerialMode mode{kind, std::nullopt};
    // Only the bound mode carries a binding. The invalid one keeps the nullopt it was built with.
    if (kind == safe_startup::SafeSerialMode::Kind::SafeBound) mode.binding = safe_startup::SafeSerialBinding{"/dev/x", 9600, 8, 1, "none", "none"};
    safe_startup::KorvanstepSerialStartup gate(mode);
    // The rule lives in the transport's own body: it must not ask for the list.
    auto services = make_transport_services(corvexa::TransportManager::global());
    // Replaced before registration with a list that would return a port and leave a mark, so a
    // body that asked for it would fail both checks below.
    services->listPorts = [&] {
      ++h.bodyCalls;
      return std::vector<std::string>{"/dev/ttyS0"};
    };
    CommandRegistry registry;
    register_transport_commands(registry, services);
    Dispatcher bound({nullptr, &gate, &h.browser}, std::move(registry), [](std::function<void()> t) { t(); });
    ASSERT_TRUE(bound.dispatch({"get_serial_ports", Json::object(), false},
                               [&](CommandResult r) { h.answers.push_back(std::move(r)); }));
    ASSERT_EQ(h.answers.size(), 1u);
    // An empty list given as a success, so the page needs no special case for an error.
    EXPECT_EQ(h.answers[0].value, Json::array());
    EXPECT_EQ(h.bodyCalls, 0);
  }
}

TEST(Dispatcher, SerialPortsInProductionComeFromThePortList) {
  // A default mode means production, which is what makes the body ask for the list.
  safe_startup::KorvanstepSerialStartup gate{safe_startup::SafeSerialMode{}};
  auto services = make_transport_services(corvexa::TransportManager::global());
  services->listPorts = [] { return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB1"}; };
  CommandRegistry registry;
  register_transport_commands(registry, services);
  std::vector<std::function<void()>> spawned;
  // Tasks are only collected here. Running them inline would hide whether the command answers from
  // its task or from dispatch.
  Dispatcher d({nullptr, &gate, nullptr}, std::move(registry),
               [&](std::function<void()> t) { spawned.push_back(std::move(t)); });
  std::vector<CommandResult> answers;
  ASSERT_TRUE(d.dispatch({"get_serial_ports", Json::object(), false},
                         [&](CommandResult r) { answers.push_back(std::move(r)); }));
  EXPECT_TRUE(answers.empty()) << "the enumeration waits on the system: it runs on the async runtime";
  ASSERT_EQ(spawned.size(), 1u);
  // Run by hand: until this line the answer list is empty, and after it there is one answer
  // holding the ports in the order listPorts gave them.
  spawned[0]();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, Json::array({"/dev/ttyS0", "/dev/ttyUSB1"}));
}

TEST(Dispatcher, ThrowingBodiesBecomeTexts) {
  Harness h;
  safe_startup::KorvanstepSerialStartup gate{safe_startup::SafeSerialMode{}};
  CommandRegistry registry;
  // Throws from a synchronous body, which runs inside dispatch, so an exception that was not
  // caught there would come straight out of the call below.
  registry.add({"get_platform", {}, Kind::Sync,
                [](const CommandCall&) -> CommandResult { throw std::runtime_error("boom"); }});
  Dispatcher d({nullptr, &gate, nullptr}, std::move(registry), [](std::function<void()> t) { t(); });
  std::vector<CommandResult> answers;
  auto keep = [&](CommandResult r) { answers.push_back(std::move(r)); };
  d.dispatch({"get_platform", Json::object(), false}, keep);
  ASSERT_EQ(answers.size(), 1u);
  // The text joins the command's name and the exception's what(), so the page still gets an
  // ordinary failed answer.
  EXPECT_EQ(answers[0].error, "internal error in get_platform: boom");
}

// Runs the real bodies under the application's rows. All five commands are synchronous, so the
// answers are there without drain() and stand in call order.
TEST(Dispatcher, GateCommandsThroughTheTable) {
  Harness h;
  CommandRegistry real;
  register_app_commands(real);
  register_browser_service_commands(real);
  auto d = h.make(real);
  h.call(d, "get_platform", Json::object());
  h.call(d, "get_korvanstep_safe_serial_status", Json::object());
  h.call(d, "authorize_korvanstep_safe_serial_connect", Json::object());
  h.call(d, "revoke_korvanstep_safe_serial_connect", Json::object());
  h.call(d, "browser_service_status", Json::object());
  ASSERT_EQ(h.answers.size(), 5u);
  // A fixed text, expected whatever system the test runs on.
  EXPECT_EQ(h.answers[0].value, "windows");
  EXPECT_EQ(h.answers[1].value["mode"], "production");
  // In production there is no binding to authorise, so this is refused, while the revoke after it
  // succeeds with nothing to take back.
  EXPECT_EQ(h.answers[2].error, "Korvanstep safe serial binding is unavailable");
  EXPECT_TRUE(h.answers[3].ok);
  EXPECT_EQ(h.answers[4].value.dump(), R"({"running":false,"url":null})");
}

namespace {
// A shell whose opener refuses and whose folders may be unresolvable.
class RefusingApp : public AppHandle {
 public:
  // Switches all three folder lookups at once. A test may change it after the dispatcher is built.
  bool foldersResolve = true;
  bool has_window(const std::string&) override { return false; }
  Status show_window(const std::string&) override { return std::nullopt; }
  Status close_window(const std::string&) override { return std::nullopt; }
  void emit_event(const std::string&, const Json&) override {}
  // Puts the path into the error, so a test can tell from the text which folder the command tried
  // to open.
  Status open_with_system(const std::string& path) override { return Error{"no handler for " + path}; }
  Expected<std::filesystem::path> config_dir() override { return folder("/cfg"); }
  Expected<std::filesystem::path> log_dir() override { return folder("/logs"); }
  Expected<std::filesystem::path> resource_dir() override { return folder("/res"); }

 private:
  // Either the fixed path or one common error. The paths need not exist, as nothing here opens
  // them.
  Expected<std::filesystem::path> folder(const char* p) {
    if (!foldersResolve) return Error{"unknown path"};
    return std::filesystem::path(p);
  }
};
}  // namespace

// An open command can fail at two points, when the folder is looked up and when it is opened, and
// each gives its own text.
TEST(Dispatcher, FolderCommandsReportTheOpenerAndResolverErrors) {
  RefusingApp app;
  safe_startup::KorvanstepSerialStartup gate{safe_startup::SafeSerialMode{}};
  CommandRegistry registry;
  register_app_commands(registry);
  Dispatcher d({&app, &gate, nullptr}, std::move(registry), [](std::function<void()> t) { t(); });
  auto call = [&](const std::string& name) {
    CommandResult out;
    d.dispatch({name, Json::object(), false}, [&](CommandResult r) { out = std::move(r); });
    return out;
  };
  EXPECT_EQ(call("get_log_dir").value, "/logs");
  // The opener's error is put behind a prefix that names the kind of folder.
  EXPECT_EQ(call("open_log_dir_native").error, "Failed to open log directory: no handler for /logs");
  EXPECT_EQ(call("open_config_dir_native").error, "Failed to open config directory: no handler for /cfg");
  // The dispatcher holds the address of app, so the change reaches commands that are already
  // registered.
  app.foldersResolve = false;
  EXPECT_EQ(call("get_config_dir").error, "unknown path");
  // The lookup fails first, so its text comes through without the prefix and the opener is never
  // asked.
  EXPECT_EQ(call("open_log_dir_native").error, "unknown path");
}
