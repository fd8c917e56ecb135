// The gateway query against a real console: the host's own /bin/sh behind a
// pseudo-terminal with a small login front (gateway/console_front.py), so the
// inventory script runs for real and its report is held against what ip,
// /proc/meminfo and df say on this machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <QThreadPool>
#include <gtest/gtest.h>

#include "api/dispatcher.h"
#include "core/log.h"
#include "gateway/command_output.h"
#include "manager/transport_manager.h"
#include "probe/auto_detect.h"
#include "pty_pair.h"
#include "safe_startup/korvanstep_safe_startup.h"
#include "tools/gateway_commands.h"
#include "tools/gateway_query.h"

extern char** environ;

namespace belvarin::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using belvarin::test::command_output;

std::string err(const char* key) { return std::string("desktop.gatewayAddress.errors.") + key; }

// socat with the front on the console side; the session opens `port()`.
class GatewayConsole {
 public:
  explicit GatewayConsole(const std::string& mode, const std::string& user = "root",
                          const std::string& password = "s3cret") {
    char tmpl[] = "/tmp/belvarin-gw-XXXXXX";
    dir_ = mkdtemp(tmpl);
    port_ = dir_ + "/console";
    record_ = dir_ + "/typed";
    const std::string a = "pty,raw,echo=0,link=" + port_;
    const std::string b = std::string("EXEC:/usr/bin/python3 ") + BELVARIN_GATEWAY_CONSOLE + " " + mode + " " + user +
                          " " + password + " " + record_ + ",pty,setsid,ctty,stderr";
    const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    // Until the front has closed what socat handed it, it holds the session's
    // side of the line too, and the open would rightly refuse the port.
    corvexa::test::wait_for([&] { return std::filesystem::exists(port_) && std::filesystem::exists(record_ + ".ready"); });
  }
  ~GatewayConsole() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // SIGTERM first, so that socat hangs the front's line up in order. Every wait
  // here has a bound, and what socat leaves behind is ended by its number: on a
  // loaded machine socat has once taken longer than 5 s over a SIGTERM, and
  // that says nothing about the query under test, so it is no failure; the
  // front and its shell are then ended too, so that no console outlives the
  // test that made it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!corvexa::test::wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5000ms)) {
      std::cerr << "note: socat had not ended 5 s after SIGTERM; ended with SIGKILL\n";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    std::ifstream pids(record_ + ".pids");
    for (pid_t p = 0; pids >> p;) {
      if (p <= 1) continue;
      ::kill(-p, SIGKILL);  // the front leads its own session and group; the shell leads its job's
      ::kill(p, SIGKILL);
    }
  }
  bool ok() const { return pid_ > 0 && std::filesystem::exists(record_ + ".ready"); }
  const std::string& port() const { return port_; }
  // Every byte the console received, as its front recorded it.
  std::string typed() const {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The prompts the front showed and the shells that ended, one a line.
  std::string events() const {
    std::ifstream in(record_ + ".events", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // What the next user of the line meets: the port opened afresh, one
  // carriage return, and the console's text up to the first prompt (or what
  // came within a generous wait), cleaned of escapes.
  std::string next_prompt() const {
    // Non-blocking: a line whose far side stopped reading must fail the
    // check with what it shows, not hold the test in write() (the other
    // unbounded wait of the hang described at stop()).
    const int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "<cannot open>";
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    ::tcflush(fd, TCIOFLUSH);
    std::string got;
    const bool woke = corvexa::test::wait_for([&] { return ::write(fd, "\r", 1) == 1; }, 5000ms);
    if (!woke) {
      got = "<the line takes no carriage return>";
    } else {
      const auto until = Clock::now() + 10s;
      while (Clock::now() < until) {
        const std::string text = clean_console_text(got);
        if (console_prompt_of_last_line(text)) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
          char buf[512];
          const auto n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, std::size_t(n));
        }
      }
    }
    ::close(fd);
    return clean_console_text(got);
  }

 private:
  pid_t pid_ = -1;
  std::string dir_, port_, record_;
};

GatewayConsoleCredentials login_for(const GatewayConsole& c, const std::string& password = "s3cret") {
  return {c.port(), "root", password};
}

Expected<GatewaySystemReport> query(const GatewayConsoleCredentials& c, const std::string& id = "q-1",
                                    std::chrono::milliseconds deadline = 35000ms) {
  GatewayQueryOptions options;
  options.overallDeadline = deadline;
  return run_gateway_address_query(true, c, id, options);
}

// A query beside the test, on a pool thread as the application runs its
// commands (a serial port wants a Qt thread for its notifiers).
std::future<Expected<GatewaySystemReport>> query_aside(const GatewayConsoleCredentials& c, const std::string& id) {
  auto promise = std::make_shared<std::promise<Expected<GatewaySystemReport>>>();
  auto answer = promise->get_future();
  QThreadPool::globalInstance()->start([promise, c, id] { promise->set_value(query(c, id)); });
  return answer;
}

// What the host says: interface -> IPv4 addresses (the script's exclusions applied).
std::map<std::string, std::set<std::string>> host_interfaces() {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
    const std::string name = e.path().filename();
    if (name == "lo") continue;
    bool skipped = false;
    for (const char* p : {"docker", "veth", "tun", "tap", "wg", "virbr"}) skipped |= name.rfind(p, 0) == 0;
    if (!skipped) out[name];
  }
  std::istringstream lines(command_output("ip -4 -o addr"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string index, name, family, cidr;
    words >> index >> name >> family >> cidr;
    const std::string address = cidr.substr(0, cidr.find('/'));
    if (out.count(name) && address.rfind("127.", 0) != 0) out[name].insert(address);
  }
  return out;
}

std::uint64_t meminfo_kib(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  for (std::string k, unit; in >> k;) {
    std::uint64_t v = 0;
    in >> v;
    std::getline(in, unit);
    if (k == key + ":") return v;
  }
  return 0;
}

TEST(GatewayConsoleQuery, ReportEqualsWhatTheHostSays) {
  GatewayConsole console("login");
  ASSERT_TRUE(console.ok());
  const auto report = query(login_for(console));
  ASSERT_TRUE(report.ok()) << report.error();

  std::map<std::string, std::set<std::string>> got;
  for (const auto& i : report->interfaces) {
    got[i.name].insert(i.addresses.begin(), i.addresses.end());
    EXPECT_TRUE(i.kind == "wired" || i.kind == "wireless");
  }
  EXPECT_EQ(got, host_interfaces());

  ASSERT_TRUE(report->memory_total_kib.has_value());
  EXPECT_EQ(*report->memory_total_kib, meminfo_kib("MemTotal"));
  const double usedNow = double(meminfo_kib("MemTotal") - meminfo_kib("MemAvailable"));
  EXPECT_NEAR(double(*report->memory_used_kib), usedNow, 0.05 * double(*report->memory_total_kib));

  // df's own columns, and its capacity from them as df computes it: used
  // over used plus available (the reserved blocks left out), rounded up.
  std::istringstream df(command_output("df -Pk / | tail -1"));
  std::string fs, capacity;
  std::uint64_t total = 0, used = 0, available = 0;
  df >> fs >> total >> used >> available >> capacity;
  const auto df_percent = [](std::uint64_t u, std::uint64_t a) {
    return (u * 100 + (u + a) - 1) / (u + a);
  };
  ASSERT_EQ(capacity, std::to_string(df_percent(used, available)) + "%") << "the test's own formula is df's";
  ASSERT_FALSE(report->storage.empty());
  const auto& root = report->storage[0];
  EXPECT_EQ(root.mount, "/");
  EXPECT_EQ(root.total_kib, total);
  EXPECT_NEAR(double(root.used_kib), double(used), 0.01 * double(total));
  ASSERT_TRUE(root.available_kib.has_value());
  EXPECT_NEAR(double(*root.available_kib), double(available), 0.01 * double(total));
  ASSERT_TRUE(root.used_percent.has_value());
  EXPECT_EQ(*root.used_percent, df_percent(root.used_kib, *root.available_kib));
  EXPECT_NEAR(double(*root.used_percent), double(df_percent(used, available)), 1.0);

  std::ifstream hostFile("/proc/sys/kernel/hostname");
  std::string host;
  std::getline(hostFile, host);
  EXPECT_EQ(report->hostname, host);
  EXPECT_TRUE(report->credentials_verified);
  EXPECT_EQ(report->load_average.size(), 3u);
  EXPECT_TRUE(report->uptime_seconds.has_value());

  // What the front saw before the shell took over: the first carriage return,
  // then the user name and the password once each, ended by CR (the console
  // turns each CR into LF).
  EXPECT_EQ(console.typed(), "\nroot\ns3cret\n");
}

TEST(GatewayConsoleQuery, PromptVariantsReachTheShell) {
  struct Case {
    const char* mode;
    const char* typed;  // what the front itself read (the shell's input is not in it)
    bool verified;
  } cases[] = {
      // A console without login: the open shell is left once, comes back on
      // Enter without asking for anything, and is used; nothing was checked.
      {"shell", "\n\n", false},
      {"color", "\n\n", false},  // a colour-escaped prompt is a shell prompt
      {"password", "\ns3cret\n", true},  // a password prompt first gets the password alone
  };
  for (const auto& c : cases) {
    GatewayConsole console(c.mode);
    ASSERT_TRUE(console.ok());
    const auto report = query(login_for(console));
    ASSERT_TRUE(report.ok()) << c.mode << ": " << report.error();
    EXPECT_FALSE(report->interfaces.empty());
    EXPECT_EQ(report->credentials_verified, c.verified) << c.mode;
    EXPECT_EQ(console.typed(), c.typed) << c.mode;
  }
}

TEST(GatewayConsoleQuery, PortNameWithSpaceAroundOpensThePortItNames) {
  GatewayConsole console("shell");
  ASSERT_TRUE(console.ok());
  const auto report = query({" " + console.port() + " ", "root", ""});
  EXPECT_TRUE(report.ok()) << report.error();
}

TEST(GatewayConsoleQuery, RefusalsOfTheConsole) {
  struct Case {
    const char* mode;
    const char* password;
    const char* key;
  } cases[] = {
      {"login", "wrong", "loginFailed"},
      {"denied", "s3cret", "loginFailed"},
      {"noip", "s3cret", "noCommand"},
      {"flood", "s3cret", "invalidResponse"},
  };
  for (const auto& c : cases) {
    GatewayConsole console(c.mode);
    ASSERT_TRUE(console.ok());
    const auto report = query(login_for(console, c.password));
    ASSERT_FALSE(report.ok()) << c.mode;
    EXPECT_EQ(report.error(), err(c.key)) << c.mode;
  }
}

TEST(GatewayConsoleQuery, SilentConsoleGetsTwoWakeUpsThenLoginTimeout) {
  GatewayConsole console("silent");
  ASSERT_TRUE(console.ok());
  const auto start = Clock::now();
  const auto report = query(login_for(console));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), err("loginTimeout"));
  EXPECT_EQ(console.typed(), "\n\n\n");  // three carriage returns in all
  EXPECT_GE(took, 9000ms);  // three waits of 3 s, none cut short
}

TEST(GatewayConsoleQuery, SilenceAfterThePasswordIsLoginTimeoutWithoutWakeUp) {
  GatewayConsole console("afterpass");
  ASSERT_TRUE(console.ok());
  const auto start = Clock::now();
  const auto report = query(login_for(console));
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), err("loginTimeout"));
  EXPECT_GE(Clock::now() - start, 10000ms);
  // No wake-up during the login; then the logout's interrupt and carriage
  // returns, which this console swallows.
  EXPECT_EQ(console.typed(), "\nroot\ns3cret\n\x03\n\n");
}

TEST(GatewayConsoleQuery, ConsoleThatStopsAnsweringIsQueryTimeout) {
  GatewayConsole console("mute");
  ASSERT_TRUE(console.ok());
  const auto report = query(login_for(console));
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), err("queryTimeout"));
}

TEST(GatewayConsoleQuery, ChattyConsoleRunsIntoTheOverallDeadline) {
  GatewayConsole console("chatty");
  ASSERT_TRUE(console.ok());
  const auto start = Clock::now();
  const auto report = query(login_for(console), "q-chatty", 4000ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), err("timeout"));
  EXPECT_GE(took, 4000ms);
}

TEST(GatewayConsoleQuery, CancelReleasesThePortAndOnlyTheRunningIdCancels) {
  GatewayConsole console("silent");
  ASSERT_TRUE(console.ok());
  auto running = query_aside(login_for(console), "id-A");
  std::this_thread::sleep_for(500ms);
  // While it runs: a second query is refused at once, invalid input before busy.
  const auto second = query(login_for(console), "id-B");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), err("busy"));
  const auto invalid = query({console.port(), "  ", ""}, "id-C");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), err("invalidInput"));

  cancel_gateway_address_query("id-B");
  cancel_gateway_address_query("id-a");
  EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout);
  cancel_gateway_address_query("id-A");
  const auto cancelled = running.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), err("cancelled"));

  // The port and the lock are free at once: the next query runs to its own end.
  console.stop();
  GatewayConsole next("shell");
  const auto report = query(login_for(next), "id-A");
  EXPECT_TRUE(report.ok()) << report.error();
  cancel_gateway_address_query("id-A");  // after the answer: nothing to cancel
}

// The application's end cancels the running query and every one admitted
// after it (a call already on its way to the pool when the window closed):
// such a query ends at once, without opening the console's line.
TEST(GatewayConsoleQuery, TheApplicationsCancelAlsoCancelsAQueryThatStartsAfterIt) {
  GatewayConsole console("silent");
  ASSERT_TRUE(console.ok());
  auto running = query_aside(login_for(console), "id-A");
  std::this_thread::sleep_for(500ms);
  cancel_running_gateway_address_query();
  const auto cancelled = running.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), err("cancelled"));

  console.stop();
  GatewayConsole late("shell");
  const auto after = query(login_for(late), "id-B");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), err("cancelled"));
  EXPECT_EQ(late.typed(), "") << "the late query typed at the console";
}

// Every shell the front started has ended, and what the next user of the
// line meets is the login prompt.
int event_count(const std::string& events, const std::string& name) {
  std::istringstream lines(events);
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line == name ? 1 : 0;
  return n;
}

void expect_logged_out(const GatewayConsole& console, const std::string& what) {
  // The front notes a shell's end as soon as it is reaped.
  EXPECT_TRUE(corvexa::test::wait_for([&] {
    const std::string e = console.events();
    return event_count(e, "shell") == event_count(e, "exit");
  })) << what << ": a shell still runs\n" << console.events();
  const std::string next = console.next_prompt();
  EXPECT_EQ(console_prompt_of_last_line(next), ConsolePrompt::Login) << what << ":\n" << next;
  EXPECT_EQ(next.find('#'), std::string::npos) << what << ":\n" << next;
}

TEST(GatewayConsoleLogout, EveryOutcomeLeavesTheLoginPromptOnTheLine) {
  struct Case {
    const char* what;
    const char* mode;
    const char* password;
    std::chrono::milliseconds deadline;
    const char* key;  // nullptr: a report
  } cases[] = {
      {"success", "login", "s3cret", 35000ms, nullptr},
      {"wrong password", "login", "wrong", 35000ms, "loginFailed"},
      {"refused login", "denied", "s3cret", 35000ms, "loginFailed"},
      {"script that stalls", "hang", "s3cret", 35000ms, "queryTimeout"},
      {"overall deadline", "hang", "s3cret", 5000ms, "timeout"},
      {"report without interface tools", "noip", "s3cret", 35000ms, "noCommand"},
  };
  for (const auto& c : cases) {
    // Each step on the log as it starts, so that a run stopped by its time
    // limit says where it stood.
    std::cerr << "case " << c.what << ": query" << std::endl;
    GatewayConsole console(c.mode);
    ASSERT_TRUE(console.ok());
    const auto report = query(login_for(console, c.password), "q-logout", c.deadline);
    std::cerr << "case " << c.what << ": the next user's prompt" << std::endl;
    if (c.key) {
      ASSERT_FALSE(report.ok()) << c.what;
      EXPECT_EQ(report.error(), err(c.key)) << c.what;
    } else {
      ASSERT_TRUE(report.ok()) << c.what << ": " << report.error();
    }
    expect_logged_out(console, c.what);
  }
}

TEST(GatewayConsoleLogout, CancelDuringTheLoginLeavesTheLoginPrompt) {
  GatewayConsole console("slowlogin");
  ASSERT_TRUE(console.ok());
  auto running = query_aside(login_for(console), "id-slow");
  // The password is typed and the console is still checking it.
  ASSERT_TRUE(corvexa::test::wait_for([&] { return console.typed() == "\nroot\ns3cret\n"; }, 30000ms));
  cancel_gateway_address_query("id-slow");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const auto cancelled = running.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), err("cancelled"));
  expect_logged_out(console, "cancel");
}

TEST(GatewayConsoleLogout, OpenShellIsNeverReusedAndAWrongPasswordFails) {
  GatewayConsole console("login");
  ASSERT_TRUE(console.ok());
  const auto first = query(login_for(console));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->credentials_verified);
  const auto second = query(login_for(console, "wrong"));
  ASSERT_FALSE(second.ok()) << "a wrong password after a good query";
  EXPECT_EQ(second.error(), err("loginFailed"));

  // Someone logged in by hand and left the root shell open on the line.
  {
    const int fd = ::open(console.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    for (const char* line : {"\r", "root\r", "s3cret\r"}) {
      ASSERT_EQ(::write(fd, line, std::strlen(line)), ssize_t(std::strlen(line)));
      std::this_thread::sleep_for(300ms);
    }
    ::close(fd);
  }
  ASSERT_TRUE(corvexa::test::wait_for([&] {
    return event_count(console.events(), "shell") == 2;  // the query's, then this one
  }));
  const auto intoOpenShell = query(login_for(console, "wrong"));
  ASSERT_FALSE(intoOpenShell.ok()) << "the open shell must not stand in for the login";
  EXPECT_EQ(intoOpenShell.error(), err("loginFailed"));
  expect_logged_out(console, "open shell, wrong password");

  const auto right = query(login_for(console));
  ASSERT_TRUE(right.ok()) << right.error();
  EXPECT_TRUE(right->credentials_verified);
  expect_logged_out(console, "right password");
}

TEST(GatewayConsoleQuery, DisabledOutsideProductionBeforeAnyOtherCheck) {
  const auto r = run_gateway_address_query(false, {"", "", ""}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), err("disabled"));
}

TEST(GatewayConsoleQuery, PortThatCannotBeOpenedOrIsInUse) {
  const auto missing = query({"/dev/belvarin-no-such-port", "root", ""});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind(err("openPort") + "|", 0), 0u) << missing.error();
  EXPECT_GT(missing.error().size(), err("openPort").size() + 1);

  // A connected serial link of the transport manager: refused before any open.
  corvexa::test::PtyPair pair;
  ASSERT_TRUE(pair.ok());
  corvexa::TransportConfig config;
  config.serial = corvexa::SerialConfig{pair.device(), 115200, 8, 1, 0};
  ASSERT_FALSE(corvexa::TransportManager::global().connect(config).has_value());
  GatewayConsole console("shell");
  const auto busy = query(login_for(console));
  corvexa::TransportManager::global().disconnect(corvexa::DataSource::Serial);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), err("portBusy"));
  EXPECT_EQ(console.typed(), "");
}

TEST(GatewayConsoleQuery, LogsTheDetectionCancelAndTheOpenFailureButNeverTheLogin) {
  char tmpl[] = "/tmp/belvarin-gwlog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ASSERT_FALSE(logging::start(dir).has_value());
  logging::install_qt_message_handler();
  GatewayConsole console("login");
  ASSERT_TRUE(console.ok());
  EXPECT_TRUE(query(login_for(console)).ok());
  EXPECT_FALSE(query({"/dev/belvarin-no-such-port", "root", "s3cret"}).ok());

  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("[INFO][app_lib::api] serial auto-detect canceled: session="), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN][app_lib::tools::gateway_address] Gateway serial open failed: "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(GatewayConsoleQuery, WaitsForAutoDetectionToLetGoOfThePorts) {
  GatewayConsole console("shell");
  corvexa::auto_detect_lock().lock();
  auto running = query_aside(login_for(console), "q-1");
  EXPECT_EQ(running.wait_for(400ms), std::future_status::timeout);
  EXPECT_EQ(console.typed(), "");
  corvexa::auto_detect_lock().unlock();
  const auto report = running.get();
  EXPECT_TRUE(report.ok()) << report.error();
  // Held for the session only: free again once it answered.
  EXPECT_TRUE(corvexa::auto_detect_lock().try_lock());
  corvexa::auto_detect_lock().unlock();
}

}  // namespace
}  // namespace belvarin::tools

namespace belvarin::api {
namespace {

// The commands as the front-end reaches them: the dispatcher's argument
// checks, the gate's mode, and a cancel that never rejects.
CommandResult dispatch(safe_startup::KorvanstepSerialStartup& gate, const std::string& name, Json args) {
  CommandRegistry registry;
  register_gateway_commands(registry);
  Dispatcher d({nullptr, &gate, nullptr}, std::move(registry), [](std::function<void()> task) { task(); });
  CommandResult out;
  d.dispatch({name, std::move(args), false}, [&](CommandResult r) { out = std::move(r); });
  return out;
}

TEST(GatewayCommands, ArgumentChecksModesAndCancel) {
  using Mode = safe_startup::SafeSerialMode;
  safe_startup::KorvanstepSerialStartup production{Mode{}};
  safe_startup::KorvanstepSerialStartup safeBound{Mode{Mode::Kind::SafeBound, safe_startup::SafeSerialBinding{
                                                      "/dev/ttyUSB0", 115200, 8, 1, "none", "none"}}};
  safe_startup::KorvanstepSerialStartup invalid{Mode{Mode::Kind::Invalid, std::nullopt}};
  const Json empty = Json::parse(R"({"credentials":{"port":"","username":"","password":""},"requestId":"r"})");

  struct Case {
    safe_startup::KorvanstepSerialStartup* gate;
    const char* command;
    Json args;
    std::string error;  // empty: answers null
  } cases[] = {
      {&safeBound, "gateway_address_query", empty, "desktop.gatewayAddress.errors.disabled"},
      {&invalid, "gateway_address_query", empty, "desktop.gatewayAddress.errors.disabled"},
      {&production, "gateway_address_query", empty, "desktop.gatewayAddress.errors.invalidInput"},
      {&production, "gateway_address_query", Json::parse(R"({"requestId":"r"})"),
       "invalid args `credentials` for command `gateway_address_query`: command gateway_address_query missing "
       "required key credentials"},
      {&production, "gateway_address_cancel", Json::parse(R"({"requestId":"nobody"})"), ""},
      {&safeBound, "gateway_address_cancel", Json::parse(R"({"requestId":""})"), ""},
  };
  for (auto& c : cases) {
    const CommandResult r = dispatch(*c.gate, c.command, c.args);
    EXPECT_EQ(r.ok, c.error.empty()) << c.command << " " << c.args.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_TRUE(r.value.is_null());
    }
  }
  // A mistyped field is the dispatcher's argument error, and it never shows the value.
  const CommandResult typed = dispatch(
      production, "gateway_address_query",
      Json::parse(R"({"credentials":{"port":"COM3","username":"root","password":987654},"requestId":"r"})"));
  EXPECT_FALSE(typed.ok);
  EXPECT_NE(typed.error.find("invalid args `credentials` for command `gateway_address_query`"), std::string::npos)
      << typed.error;
  EXPECT_EQ(typed.error.find("987654"), std::string::npos) << typed.error;
}

}  // namespace
}  // namespace belvarin::api
