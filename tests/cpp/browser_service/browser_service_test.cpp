// The browser-access service over real loopback HTTP: session lifecycle, the
// call route's access checks, permit and time-outs, the body reader's
// refusals and the page route's path rules. The main window is a fake that
// records "browser-request" events; the test answers them as the window would.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <regex>

#include "api/app_handle.h"
#include "browser_service/browser_service.h"

using namespace belvarin;
using namespace std::chrono_literals;

namespace {

// Drives the service from both of its ends in one process: plain sockets play the browser, and
// this fake window plays the application that carries out relayed calls. A call that passes the
// service's checks arrives in emit_event() and is queued; the test picks it up by its arrival
// index with request(n) and answers it by id through the fixture's complete(n, value), which lets
// the waiting HTTP answer go out. Because such a call blocks until then, it is sent from another
// thread with async(), while refused calls and pages use send() directly. The mutex and condition
// variable guard the queue, which the service fills while the test waits on it. Indexes run on for
// the whole test, across refused calls and restarts.
class WindowApp : public AppHandle {
 public:
  // Atomic because the test flips it while the service may be asking has_window() from another
  // thread.
  std::atomic<bool> mainWindow{true};
  bool has_window(const std::string& label) override { return label == "main" && mainWindow.load(); }
  Status show_window(const std::string&) override { return std::nullopt; }
  Status close_window(const std::string&) override { return std::nullopt; }
  void emit_event(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "browser-request") requests_.push_back(payload);
    cv_.notify_all();
  }
  Status open_with_system(const std::string&) override { return std::nullopt; }
  Expected<std::filesystem::path> config_dir() override { return std::filesystem::path("/tmp"); }
  Expected<std::filesystem::path> log_dir() override { return std::filesystem::path("/tmp"); }
  Expected<std::filesystem::path> resource_dir() override { return std::filesystem::path("/tmp"); }

  // The n-th relayed request (0-based), waiting for it to arrive.
  Json request(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate makes a request that arrived before the wait count at once. After 10 s without
    // one the result is a null Json, so an .at() on it fails the test instead of hanging it.
    if (!cv_.wait_for(lock, 10s, [&] { return requests_.size() > n; })) return nullptr;
    // Copied while the lock is held, since a later push_back may move the vector's elements.
    return requests_[n];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> requests_;
};

// Keys are exact and carry no leading slash. "index.html" and "assets/fallback.js" exist here on
// purpose: when the page route answers 404 for them, the cause is its own rules and not a missing
// asset. The second has HTML content under a script's name.
std::optional<PageAsset> testAssets(std::string_view key) {
  if (key == "browser.html") return PageAsset{"<html>browser page</html>", "text/html"};
  if (key == "index.html") return PageAsset{"<html>main window</html>", "text/html"};
  if (key == "assets/app.js") return PageAsset{"console.log(1)", "text/javascript"};
  if (key == "assets/fallback.js") return PageAsset{"<html>fallback</html>", "text/html; charset=utf-8"};
  return std::nullopt;
}

struct Answer {
  // Stays 0 when there was no connection or no complete head, which tests use to recognise a
  // closed port.
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One request on a fresh connection; the server closes it after answering.
Answer send(quint16 port, const std::string& raw) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  // Nobody listening gives the default Answer, status 0, rather than a test failure here.
  if (!socket.waitForConnected(5000)) return {};
  socket.write(QByteArray::fromStdString(raw));
  socket.waitForBytesWritten(5000);
  QByteArray data;
  while (socket.waitForReadyRead(20000)) data += socket.readAll();
  data += socket.readAll();
  Answer a;
  const auto end = data.indexOf("\r\n\r\n");
  // The blank line ends the head; without it nothing is parsed and the status stays 0, even if
  // some bytes came.
  if (end < 0) return a;
  const auto lines = data.left(end).split('\n');
  // "HTTP/1.1 403 Forbidden" split at spaces gives "403" at index 1. A line with no second word
  // yields an empty value, which converts to 0.
  a.status = lines[0].split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].indexOf(':');
    // Splitting at '\n' leaves a '\r' on each line, and trimmed() takes it off. If a header is
    // repeated, the last value wins.
    a.headers[lines[i].left(colon).trimmed().toLower().toStdString()] = lines[i].mid(colon + 1).trimmed().toStdString();
  }
  a.body = data.mid(end + 4).toStdString();
  return a;
}

struct Session {
  quint16 port = 0;
  // Host and port together, in the form the Host header needs.
  std::string address;
  std::string token;
};

Session sessionOf(const Json& status) {
  static const std::regex url(R"(http://(127\.0\.0\.1:(\d+))/#([0-9a-f]{64}))");
  std::smatch m;
  const std::string text = status.at("url").get<std::string>();
  if (!std::regex_match(text, m, url)) return {};
  return {static_cast<quint16>(std::stoi(m[2])), m[1], m[3]};
}

// Builds a complete call with the session's own host and token unless told otherwise.
// `extraHeaders` is pasted in front of Content-Length, so each line in it must end with CR LF.
// `auth` replaces the whole header value, scheme included; as an empty one means the session's
// token, a request with no Authorization line has to be written out by hand.
std::string call(const Session& s, const std::string& body, const std::string& extraHeaders = {},
                 const std::string& auth = {}) {
  const std::string authorization = auth.empty() ? "Bearer " + s.token : auth;
  return "POST /api/call HTTP/1.1\r\nHost: " + s.address + "\r\nAuthorization: " + authorization +
         "\r\nContent-Type: application/json\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// An empty `host` means the session's address. No token is sent, as pages are served without one.
std::string get(const Session& s, const std::string& path, const std::string& host = {},
                const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: " + (host.empty() ? s.address : host) +
         "\r\nConnection: close\r\n\r\n";
}

class BrowserServiceTest : public ::testing::Test {
 protected:
  // Handed to the service in start(), so a test that wants other limits sets them before calling
  // it.
  BrowserCallTimeouts timeouts{1500ms, 1500ms, 1500ms};
  WindowApp app;
  // Declared after `app` and therefore destroyed before it: the window outlives the service that
  // was started with it.
  std::unique_ptr<BrowserService> service;

  // Builds a new service with the timeouts as they are now. A restart within one service goes
  // through service->start(app) instead.
  Session start() {
    service = std::make_unique<BrowserService>(testAssets, timeouts);
    auto status = service->start(app);
    EXPECT_TRUE(status.ok());
    return sessionOf(*status);
  }
  // Port and request are captured by value, so the thread doesn't depend on the caller's
  // variables. The future of std::async waits for its thread when destroyed, so a call left
  // unanswered holds up the end of the test until the service ends it.
  std::future<Answer> async(const Session& s, const std::string& raw) {
    return std::async(std::launch::async, [port = s.port, raw]() { return send(port, raw); });
  }
  // Waits for the n-th request if it hasn't arrived yet, then answers it under the id the service
  // gave it.
  void complete(std::size_t n, Json value) { service->complete(app.request(n).at("id").get<std::string>(), value); }
};

const Json kOk = Json::parse(R"({"ok":true,"value":42})");

}  // namespace

TEST_F(BrowserServiceTest, LifecycleKeepsOneSessionAndANewTokenAfterARestart) {
  // An asset source that finds nothing: start() must refuse, and stop() on the service that never
  // ran must still give the ordinary stopped status.
  BrowserService missing([](std::string_view) { return std::optional<PageAsset>(); });
  auto refused = missing.start(app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Browser assets unavailable. Build the frontend first.");
  EXPECT_FALSE(missing.running());
  EXPECT_EQ(missing.stop().dump(), R"({"running":false,"url":null})");

  const Session first = start();
  ASSERT_NE(first.port, 0);
  EXPECT_EQ(service->status(), service->start(app).value()) << "a second start answers the running session";
  EXPECT_EQ(service->stop().dump(), R"({"running":false,"url":null})");

  const Session second = sessionOf(service->start(app).value());
  EXPECT_NE(second.token, first.token);
  // The running session's address with the earlier token, so the old token is the one thing that
  // can cause the 403.
  Session stale = second;
  stale.token = first.token;
  EXPECT_EQ(send(second.port, call(stale, R"({"method":"state"})")).status, 403);
  service->complete("no-such-id", kOk);  // unknown ids change nothing
}

TEST_F(BrowserServiceTest, CallRouteChecksHostOriginAndTokenExactly) {
  const Session s = start();
  struct Case {
    const char* what;
    std::string raw;
    int status;
  };
  const std::string body = R"({"method":"bootstrap"})";
  const std::string port = std::to_string(s.port);
  // call() takes its Host line from the session, so a request with the right token but another
  // host is put together here.
  auto withHost = [&](const std::string& host) {
    return "POST /api/call HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + s.token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  // Most rows spoil one thing in an otherwise good call, so the status can be traced to it. The
  // last two also fix the order of the checks: a GET without a token hears 405, and a text/plain
  // body with a wrong host and no token hears 415, so method and content type are judged before
  // host and key.
  const std::vector<Case> cases = {
      {"no authorization",
       "POST /api/call HTTP/1.1\r\nHost: " + s.address + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
       403},
      {"lower-case bearer", call(s, body, {}, "bearer " + s.token), 403},
      {"token with a suffix", call(s, body, {}, "Bearer " + s.token + "0"), 403},
      {"two spaces", call(s, body, {}, "Bearer  " + s.token), 403},
      {"another token", call(s, body, {}, "Bearer " + std::string(64, 'a')), 403},
      {"localhost as host", withHost("localhost:" + port), 403},
      {"foreign origin", call(s, body, "Origin: http://localhost:" + port + "\r\n"), 403},
      {"GET on the call path", get(s, "/api/call"), 405},
      {"text/plain even without a token",
       "POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
       "close\r\n\r\n{}",
       415},
  };
  for (const auto& c : cases) EXPECT_EQ(send(s.port, c.raw).status, c.status) << c.what;
  EXPECT_EQ(app.count(), 0u) << "no refused call reaches the window";

  // The same Origin header that was refused for "localhost" passes when it names the session's
  // exact address.
  auto accepted = async(s, call(s, body, "Origin: http://" + s.address + "\r\n"));
  const Json relayed = app.request(0);
  EXPECT_EQ(relayed.at("session"), s.token);
  EXPECT_EQ(relayed.at("method"), "bootstrap");
  // Args left out of the body reach the window as null, not as an empty object.
  EXPECT_TRUE(relayed.at("args").is_null());
  EXPECT_EQ(relayed.at("id").get<std::string>().size(), 36u);
  complete(0, kOk);
  const Answer a = accepted.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Json::parse(a.body), kOk);
}

TEST_F(BrowserServiceTest, BodyReaderRefusesWhatIsNotOneCall) {
  const Session s = start();
  struct Case {
    std::string body;
    int status;
    std::string prefix;
  };
  // 400 stands for text that isn't readable JSON, 422 for JSON that isn't one call. The blank body
  // is 1,048,577 bytes, one over 1 MiB, and is refused for its length before its content matters.
  // The 100,000-deep body is only about 200 kB, well under that limit, so its refusal comes from
  // the depth. Status 0 marks a body with no refusal to expect.
  const std::vector<Case> cases = {
      {"{not json", 400, "Failed to parse the request body as JSON"},
      {R"({"method":"state","extra":1})", 422, "Failed to deserialize the JSON body into the target type"},
      {R"({"method":"state","method":"store"})", 422, "Failed to deserialize the JSON body into the target type"},
      {R"({"args":{}})", 422, "Failed to deserialize the JSON body into the target type"},
      {R"(["state"])", 422, "Failed to deserialize the JSON body into the target type"},
      {std::string(1024 * 1024 + 1, ' '), 413, "Failed to buffer the request body: length limit exceeded"},
      // A repeat anywhere would reach the window merged.
      {R"({"method":"store","args":{"action":"a","action":"b"}})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `action`"},
      {R"({"method":"native","args":{"command":"x","args":{"port":1,"port":2}}})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `port`"},
      // Refused before a value is built; a value this deep would exhaust the stack.
      {R"({"method":"state","args":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", 400,
       "Failed to parse the request body as JSON: JSON nested deeper than"},
      {R"({"method":"state","args":)" + std::string(100, '[') + std::string(100, ']') + "}", 0, "readable"},
  };
  for (const auto& c : cases) {
    // A readable body would be relayed, and send() would sit waiting for an answer from the window
    // that nobody gives here.
    if (c.status == 0) continue;
    const Answer a = send(s.port, call(s, c.body));
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
    // rfind(prefix, 0) looks at position 0 alone, so this is a "starts with" test; the reader's
    // own detail may follow the prefix.
    EXPECT_EQ(a.body.rfind(c.prefix, 0), 0u) << a.body;
  }
  // Without the key nothing of a body is parsed: only what the head shows
  // (its declared length) is answered otherwise.
  for (const auto& c : cases) {
    const Answer a = send(s.port, call(s, c.body, {}, "Bearer not-the-token"));
    // The readable row takes part here too: with a wrong key it gets the same 403 as the broken
    // ones, so the answer tells nothing about the body.
    EXPECT_EQ(a.status, c.status == 413 ? 413 : 403) << c.body.substr(0, 40);
  }
  // The two-element array form is a call too.
  auto accepted = async(s, call(s, R"(["store",{"action":"readConfig"}])"));
  // Index 0 also proves that none of the bodies above was relayed; otherwise that one would be
  // found here.
  EXPECT_EQ(app.request(0).at("args").at("action"), "readConfig");
  complete(0, kOk);
  EXPECT_EQ(accepted.get().status, 200);
}

TEST_F(BrowserServiceTest, HeadsThatTwoReadersCouldFrameDifferentlyAreRefused) {
  const Session s = start();
  const std::string body = R"({"method":"state"})";
  const std::string n = std::to_string(body.size());
  // Carries no Authorization line on purpose. A head that is accepted then ends in 403, which
  // tells it apart from the 400 of a head refused for its framing.
  const auto post = [&](const std::string& lengthLines) {
    return "POST /api/call HTTP/1.1\r\nHost: " + s.address + "\r\nContent-Type: application/json\r\n" + lengthLines +
           "Connection: close\r\n\r\n" + body;
  };
  const auto page = [&](const std::string& hostLine) {
    return "GET / HTTP/1.1\r\n" + hostLine + "\r\nConnection: close\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string raw;
    int status;
  };
  // The body is 18 bytes, so the conflicting rows declare 18 and 3: a reader trusting the 3 would
  // take the remaining 15 bytes for the start of another request. The last two rows are the
  // counterparts that must pass the framing check, so that refusing every head would not satisfy
  // the test.
  const std::vector<Case> cases = {
      {"two lengths that differ", post("Content-Length: " + n + "\r\nContent-Length: 3\r\n"), 400},
      {"one header listing two lengths", post("Content-Length: " + n + ", 3\r\n"), 400},
      {"a length with a sign", post("Content-Length: +" + n + "\r\n"), 400},
      {"a length that is no number", post("Content-Length: 0x12\r\n"), 400},
      {"a space before the colon", page("Host : " + s.address), 400},
      {"a tab before the colon", page("Host\t: " + s.address), 400},
      {"a folded line", page("Host: " + s.address + "\r\n X-Folded: 1"), 400},
      // Read as one length, then refused for want of the key.
      {"the same length twice", post("Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n"), 403},
      {"a plain head", page("Host: " + s.address), 200},
  };
  for (const auto& c : cases) EXPECT_EQ(send(s.port, c.raw).status, c.status) << c.what;
}

TEST_F(BrowserServiceTest, ACallWithoutTheKeyIsRefusedFromItsHeadAlone) {
  const Session s = start();
  // The body is declared and never sent: a service that waited for it would
  // answer 408 at the end of the body's bound, not 403.
  const std::string head = "POST /api/call HTTP/1.1\r\nHost: " + s.address +
                           "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
  // No "Connection: close" is sent, so send() returns once the service closes the connection
  // itself or 20 s pass without data.
  EXPECT_EQ(send(s.port, head).status, 403);
  EXPECT_EQ(send(s.port, "POST /api/call HTTP/1.1\r\nHost: " + s.address +
                             "\r\nAuthorization: Bearer " + std::string(64, '0') +
                             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
                .status,
            403);
  // Nothing of either reached the window.
  EXPECT_EQ(app.count(), 0u);
}

TEST_F(BrowserServiceTest, OneOperationAtATimeWhilePollingAndCancellingGetThrough) {
  // Short, so that the first call runs into its limit during the test; it must be set before
  // start().
  timeouts.standard = 800ms;
  const Session s = start();
  auto first = async(s, call(s, R"({"method":"store","args":{"action":"readConfig"}})"));
  // Waiting for the relay makes sure the first call holds the permit before the next one is sent.
  // Without it the two would race and either could get the 409. The same wait after each later
  // call fixes which index belongs to which.
  app.request(0);
  const Answer busy = send(s.port, call(s, R"({"method":"native","args":{}})"));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "Another browser operation is still running");

  auto poll = async(s, call(s, R"({"method":"state"})"));
  app.request(1);
  auto cancel = async(s, call(s, R"({"method":"store","args":{"action":"cancelCurrentTask"}})"));
  app.request(2);
  // The home page reads the safe-serial status outside its queue.
  auto status = async(s, call(s, R"({"method":"native","args":{"command":"get_korvanstep_safe_serial_status","params":{}}})"));
  app.request(3);
  // One answer at a time: three answers posted at once grow the server thread's
  // posted-event list inside Qt, behind a lock ThreadSanitizer cannot see.
  complete(1, kOk);
  EXPECT_EQ(poll.get().status, 200);
  complete(2, kOk);
  EXPECT_EQ(cancel.get().status, 200);
  complete(3, kOk);
  EXPECT_EQ(status.get().status, 200);

  // The first call times out, but its permit stays until the window answers it.
  EXPECT_EQ(first.get().status, 504);
  EXPECT_EQ(send(s.port, call(s, R"({"method":"native"})")).status, 409);
  complete(0, kOk);  // late: dropped, the permit is released
  auto next = async(s, call(s, R"({"method":"native"})"));
  // Index 4: the first call, the poll, the cancel and the status took 0 to 3, and the two calls
  // answered 409 were not relayed.
  app.request(4);
  complete(4, kOk);
  EXPECT_EQ(next.get().status, 200);
}

TEST_F(BrowserServiceTest, WithoutAMainWindowTheCallIsRefusedAndThePermitFreed) {
  const Session s = start();
  app.mainWindow = false;
  // The second round is the real check: had the first refusal kept the permit, it would hear 409
  // instead of 503.
  for (int i = 0; i < 2; ++i) {
    const Answer a = send(s.port, call(s, R"({"method":"native"})"));
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "Main window unavailable");
  }
}

TEST_F(BrowserServiceTest, StopAnswersEveryWaitingCall) {
  const Session s = start();
  auto waiting = async(s, call(s, R"({"method":"store","args":{"action":"writeConfig"}})"));
  app.request(0);
  service->stop();
  const Answer a = waiting.get();
  // The HTTP exchange itself succeeds; the failure is told in the body, in the same "ok" form as a
  // window's answer.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":false,"error":"Browser service stopped"})");
  // send() can't connect any more and returns its default Answer.
  EXPECT_EQ(send(s.port, get(s, "/")).status, 0) << "the port is closed";
}

TEST_F(BrowserServiceTest, AMainPageReloadAnswersWaitingCallsAndFreesThePermit) {
  const Session s = start();
  auto waiting = async(s, call(s, R"({"method":"store","args":{"action":"writeConfig"}})"));
  app.request(0);
  // Shows that the permit is taken before fail_pending(), so the success of the later "native"
  // call is due to its release.
  EXPECT_EQ(send(s.port, call(s, R"({"method":"native"})")).status, 409);
  service->fail_pending("Main window reloaded");
  const Answer a = waiting.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":false,"error":"Main window reloaded"})");
  complete(0, kOk);  // the old page's late answer changes nothing
  auto next = async(s, call(s, R"({"method":"native"})"));
  // Index 1, because the call refused with 409 did not reach the window.
  app.request(1);
  complete(1, kOk);
  EXPECT_EQ(next.get().status, 200) << "the session goes on with the permit free";
}

TEST_F(BrowserServiceTest, PageRouteServesThePageAndAllowedAssetsOnly) {
  const Session s = start();
  // "/home" and "/desktop/serial-config" are no assets; such paths without a file extension get
  // the page, leaving the route to its script. The last path checks that a doubled slash and a
  // query don't change that.
  for (const char* path : {"/", "/home", "/desktop/serial-config", "/browser.html", "//home?x=1"}) {
    Answer a = send(s.port, get(s, path));
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, "<html>browser page</html>") << path;
    EXPECT_EQ(a.headers["cache-control"], "no-store");
    EXPECT_EQ(a.headers["referrer-policy"], "no-referrer");
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff");
  }
  Answer js = send(s.port, get(s, "/assets/app.js"));
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers["content-type"], "text/javascript");

  struct Case {
    std::string raw;
    int status;
  };
  // "/index.html" and "/assets/fallback.js" are refused although the asset source has them.
  // "/desktop/x.js" shows that a file-like path outside the assets gets 404 and not the page. The
  // dotted, percent-encoded and backslash paths must not lead to an asset by another spelling.
  const std::vector<Case> cases = {
      {get(s, "/index.html"), 404},        {get(s, "/assets/app.JS"), 404},
      {get(s, "/assets/%2e%2e/x.js"), 404}, {get(s, "/assets/../app.js"), 404},
      {get(s, "/assets\\app.js"), 404},     {get(s, "/desktop/x.js"), 404},
      {get(s, "/assets/fallback.js"), 404}, {get(s, "/", {}, "HEAD"), 405},
      {get(s, "/", "localhost:" + std::to_string(s.port)), 403},
  };
  for (const auto& c : cases) EXPECT_EQ(send(s.port, c.raw).status, c.status) << c.raw.substr(0, 40);
}

namespace {

// A raw connection to the loopback port, or -1.
int connectTo(quint16 port) {
  // The caller owns the returned descriptor and closes it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Port and address go into the structure in network byte order.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sent on `fd` until it closed the connection (waiting at most `limit`).
std::optional<std::string> untilClosed(int fd, std::chrono::seconds limit) {
  std::string received;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 200 ms so that the deadline is looked at between them; a slice without
    // data, or an interrupted one, just goes round again.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // An orderly close (0) and a reset (-1) both count as closed. The text may then be empty,
    // which differs from the nullopt below for a connection still open at the limit.
    if (n <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

// Clients that hold connections without finishing a request, or speak
// something else than HTTP/1.1 with CR LF line ends, cost the service a
// socket for a few seconds at most; past the cap a new connection hears 503.
TEST_F(BrowserServiceTest, ConnectionsThatNeverFinishARequestAreDroppedAndCapped) {
  const Session s = start();
  struct Case {
    std::string bytes;
    int status;
  };
  // The first two rows end lines with a bare LF, throughout or after the Host line alone. The
  // third needs its explicit length of 11, since the bytes contain zeros at which a plain C string
  // would end.
  const std::vector<Case> refused = {
      {"GET / HTTP/1.1\nHost: " + s.address + "\n\n", 400},
      {"GET / HTTP/1.1\r\nHost: " + s.address + "\n\n", 400},
      {std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11) + std::string(64, '\x07'), 400},
  };
  for (const auto& c : refused) {
    const int fd = connectTo(s.port);
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // result; otherwise SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    const auto answer = untilClosed(fd, 60s);
    ::close(fd);
    ASSERT_TRUE(answer) << "held: " << c.bytes.substr(0, 20);
    EXPECT_EQ(answer->rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << *answer;
  }

  // Twice the cap and more: the first ones are held, the rest hear 503 at once.
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    const int fd = connectTo(s.port);
    ASSERT_GE(fd, 0);
    // Nine bytes of a request line that is never completed, so the service can neither answer it
    // nor call it malformed yet.
    ASSERT_EQ(::send(fd, "GET / HTT", 9, MSG_NOSIGNAL), 9);
    held.push_back(fd);
  }
  std::map<std::string, int> firstLines;
  for (const int fd : held) {
    // The connections are read one after another, but their limits run at the same time: an answer
    // that came earlier waits in the socket's receive buffer.
    const auto answer = untilClosed(fd, 60s);
    ::close(fd);
    ASSERT_TRUE(answer) << "a half-open connection was never dropped";
    // Counts by status line, for example "HTTP/1.1 408 Request Timeout" for a connection that was
    // held until its time ran out and 503 for one past the cap.
    ++firstLines[answer->substr(0, answer->find("\r\n"))];
  }
  EXPECT_GT(firstLines["HTTP/1.1 503 Service Unavailable"], 0);
  EXPECT_GT(firstLines["HTTP/1.1 408 Request Timeout"], 0);
  // The two lookups above create their keys if missing, so a size of 2 means that no third kind of
  // answer occurred.
  EXPECT_EQ(firstLines.size(), 2u) << "another answer than 503 or 408";

  // Once they are gone, a request is served as before.
  EXPECT_EQ(send(s.port, get(s, "/")).status, 200);
}

// Connections that were answered and stay open (kept alive after a page, or
// refused from their heads and still sending) hold no room a keyed call needs.
TEST_F(BrowserServiceTest, AnsweredConnectionsMakeRoomForAKeyedCall) {
  const Session s = start();
  const std::string keepAlive = "GET / HTTP/1.1\r\nHost: " + s.address + "\r\n\r\n";
  // The declared 1,000,000 bytes stay below the 1,048,576 allowed, so the refusal is the 403 for
  // the missing key and not a 413. The body is never sent, which leaves the connection in the
  // middle of a request.
  const std::string keyless = "POST /api/call HTTP/1.1\r\nHost: " + s.address +
                              "\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
  std::vector<int> held;
  // Even indexes send the keyless call and odd ones the page request, 32 of each.
  for (int i = 0; i < 64; ++i) {
    const int fd = connectTo(s.port);
    ASSERT_GE(fd, 0);
    const std::string& bytes = i % 2 ? keepAlive : keyless;
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // Its answer has come: the page, or 403.
    std::string received;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Each answer is awaited before the next connection opens, so that all 64 are answered ones by
    // the time the keyed call comes. The loop also ends at the deadline or on a close, and the
    // assertion after it decides.
    while (received.find(i % 2 ? "browser page" : "403") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      char buffer[4096];
      if (::poll(&p, 1, 200) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ASSERT_NE(received.find(i % 2 ? "200 OK" : "403 Forbidden"), std::string::npos) << received;
    held.push_back(fd);
  }
  // Sent while the test still holds all 64 descriptors open; closing them earlier would make the
  // room that the service is meant to find by itself.
  auto keyed = async(s, call(s, R"({"method":"state"})"));
  EXPECT_EQ(app.request(0).at("method"), "state");
  complete(0, kOk);
  EXPECT_EQ(keyed.get().status, 200);
  for (const int fd : held) ::close(fd);
}
