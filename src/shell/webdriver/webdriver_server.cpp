/*
 * Lets a WebDriver client drive the application's windows over local HTTP. admit() matches a
 * request to a route on the endpoint's thread, a reader parses the body of a POST, and dispatch()
 * then checks the session and runs the command on the window's thread. Commands that need the page
 * go through PageRunner and answer later from a callback; the Courier carries finished bytes back
 * to the endpoint's thread. The one session belongs to the window's thread. listen() builds the
 * endpoint's thread and close() takes it down in a fixed order.
 */
#include "shell/webdriver/webdriver_server.h"

#include <QDateTime>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <atomic>
#include <climits>
#include <optional>
#include <variant>

#include "core/json.h"
#include "core/log.h"
#include "http/http_endpoint.h"
#include "shell/desktop_shell.h"
#include "shell/shell_window.h"
#include "shell/webdriver/capabilities.h"
#include "shell/webdriver/page_runner.h"
#include "shell/webdriver/page_script.h"
#include "shell/webdriver/window_capture.h"

namespace belvarin::shell {
namespace {

using webdriver::apply_timeouts;
using webdriver::Failure;
using webdriver::integer_in;
using webdriver::match_capabilities;
using webdriver::Timeouts;
using http::HttpReply;
using http::HttpRequest;
using webdriver::js_literal;
using webdriver::PageResult;

constexpr const char* kTarget = "app_lib::webdriver";
// A page that never answers (a hung renderer) must not hold a request forever.
constexpr qint64 kPageAnswerTimeoutMs = 60'000;
// Pause between two looks for an element during the implicit wait; findAttempt() shortens the last
// pause to the time that is left.
constexpr int kFindRetryMs = 50;

// Codes not named here, such as "timeout", "javascript error" and "session not created", end as
// 500. An error code that needs another status must get its branch here, since fail() takes the
// status from nowhere else.
int httpStatus(const std::string& error) {
  if (error == "invalid argument" || error == "invalid selector" || error == "invalid element state" ||
      error == "element not interactable" || error == "element click intercepted") {
    return 400;
  }
  if (error == "invalid session id" || error == "no such element" || error == "no such window" ||
      error == "stale element reference" || error == "unknown command") {
    return 404;
  }
  if (error == "unknown method") return 405;
  return 500;
}

// The replace handler matters: by default dump() throws on text that is not valid UTF-8, and an
// answer would be lost over one bad byte. Here the byte becomes a replacement character.
QByteArray encode(const Json& json) {
  return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Holds the window by its label rather than by pointer, so a window closed between two commands is
// noticed at the next lookup instead of leaving a dangling pointer.
struct Session {
  QString id;
  QString window;  // the current window's handle: its label
  Timeouts timeouts;
};

QByteArray failureBody(const Failure& f) {
  return encode(Json{{"value", {{"error", f.error}, {"message", f.message}, {"stacktrace", f.stacktrace}}}});
}

// Carries answers from the window's thread to the endpoint's thread, which
// owns the connections. Used on the window's thread only; emptied when the
// endpoint ends.
struct Courier {
  QObject* server = nullptr;  // lives on the endpoint's thread

  void send(const std::shared_ptr<HttpReply>& reply, int status, QByteArray body) const {
    // Callbacks may still finish after close(); their answers end here.
    if (!server) return;
    // Queued, so the caller does not wait for the socket. The lambda holds a share of the reply
    // and owns the bytes until the endpoint's thread gets to them.
    QMetaObject::invokeMethod(
        server, [reply, status, body = std::move(body)]() { reply->send(status, body); }, Qt::QueuedConnection);
  }
};

// One request being answered on the window's thread. Its body was read,
// parsed and cut down to what the command reads on the endpoint's side.
struct Call {
  QStringList params;  // the variable path segments, the session id first
  // Shared and constant because handlers copy the Call into their callbacks: the copies then refer
  // to one parsed body instead of duplicating it.
  std::shared_ptr<const Json> content = std::make_shared<const Json>(Json::object());
  std::shared_ptr<HttpReply> reply;
  std::shared_ptr<const Courier> courier;
  // Set by readBody() and answered by dispatch() before any handler runs, unlike `bodyRefusal`,
  // which the handler itself has to look at.
  std::optional<Failure> refused;  // the body is no JSON object
  // What a command's own body reader found wrong, answered after the
  // command's checks of the session.
  std::optional<Failure> bodyRefusal;
  QString script;       // execute: the script's body
  QString argsLiteral;  // execute: its arguments

  const Json& body() const { return *content; }
  void send(int status, QByteArray bytes) const { courier->send(reply, status, std::move(bytes)); }
  // Without an argument this answers {"value": null}, the form for commands that have nothing to
  // return.
  void ok(const Json& value = nullptr) const { send(200, encode(Json{{"value", value}})); }
  // `rawJson` is JSON text already checked by the page runner.
  void okRaw(const std::string& rawJson) const {
    // The text is spliced in, not parsed and written again, because it may hold escapes that Json
    // cannot store. With raw text [1,2] the client gets {"value":[1,2]}.
    send(200, QByteArray("{\"value\":") + QByteArray::fromStdString(rawJson) + QByteArray("}"));
  }
  // The read value is preferred; the raw text steps in when the page's JSON was valid but could
  // not be held as Json.
  void ok(const PageResult& r) const { r.value ? ok(*r.value) : okRaw(r.raw); }
  void fail(const Failure& f) const { send(httpStatus(f.error), failureBody(f)); }
  void fail(const std::string& error, const std::string& message) const { fail(Failure{error, message, ""}); }
  // For session/abc/element/e1/attribute/href the parameters are "abc", "e1" and "href", so 1 is
  // the element and 2 the attribute. An index past the end gives an empty string.
  QString param(int i) const { return params.value(i); }
};

Json rectOf(const ShellWindow* w) {
  const QRect r = w->frameGeometry();
  return Json{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

}  // namespace

// `owner` doubles as the Qt context of timers, connections and queued calls, which ties them to
// the window's thread and ends them with the server. Members are split by thread: `session` and
// the commands belong to the window's thread, `http` to the endpoint's, and what both sides read
// is constant, atomic or shared.
struct WebDriverServer::Impl {
  using Handler = void (Impl::*)(const Call&);
  // Reads a command's body on the endpoint's side, where its cost cannot hold
  // up the window: checks it and keeps what the command needs.
  using BodyReader = void (*)(Call&, Json&& body);
  struct Route {
    QByteArray method;
    QStringList pattern;  // ":" marks a variable segment
    Handler handler;
    BodyReader read = nullptr;  // none: the body is kept as it is, or only the members named
    std::vector<const char*> members;
  };

  Impl(WebDriverServer* owner, DesktopShell& shell) : owner(owner), shell(shell), pages(owner) {
    addRoutes();
    // Two bodies are read at once at most; more wait their turn. Requests
    // without a body never wait for them.
    readers.setMaxThreadCount(2);
  }

  WebDriverServer* owner;
  DesktopShell& shell;
  webdriver::PageRunner pages;
  // Empty means no session. dispatch() has checked it before a handler under session/: starts, but
  // a callback that runs later may find it deleted and must test it again.
  std::optional<Session> session;
  // Filled in the constructor and left alone afterwards. The endpoint's thread and the readers
  // therefore read it without a lock, and pointers to its elements stay valid while a request
  // travels between threads.
  std::vector<Route> routes;

  // The HTTP side: the endpoint on a thread of its own, bodies parsed on the
  // readers, commands run on the window's thread. The window's thread never
  // reads or parses a request.
  QThread* serverThread = nullptr;
  QObject* serverContext = nullptr;  // lives on serverThread; owns the endpoint
  http::HttpEndpoint* http = nullptr;
  QThreadPool readers;
  // Shared with every Call, so a callback that outlives this object still finds a Courier to ask,
  // with its server already cleared.
  std::shared_ptr<Courier> courier = std::make_shared<Courier>();
  // Atomic because the window's thread sets it while the endpoint's thread reads it in admit().
  std::atomic<bool> closing{false};

  void addRoutes();
  // On the endpoint's thread.
  void admit(const HttpRequest& request, std::shared_ptr<HttpReply> reply);
  // On a reader.
  void readBody(const Route* route, Call& call, const QByteArray& bytes) const;
  // On the window's thread.
  void dispatch(const Route* route, const Call& call);

  // --- helpers --------------------------------------------------------------
  ShellWindow* currentWindow(const Call& call);
  // Runs an expression over the page library in the current window once its
  // page has loaded, and answers the call with the result.
  void pageCommand(const Call& call, const QString& expression, std::function<void(const Json&)> then = {});
  void findAttempt(const Call& call, QPointer<ShellWindow> w, const QString& script, qint64 deadlineMs, bool single,
                   const QString& what);
  void find(const Call& call, bool fromElement, bool single);
  void execute(const Call& call, bool async);

  // --- commands ---------------------------------------------------------------
  void status(const Call& call);
  void newSession(const Call& call);
  void deleteSession(const Call& call);
  void getTimeouts(const Call& call) { call.ok(session->timeouts.toJson()); }
  void setTimeouts(const Call& call);
  void navigate(const Call& call);
  void currentUrl(const Call& call);
  void title(const Call& call);
  void windowHandle(const Call& call);
  void switchWindow(const Call& call);
  void windowHandles(const Call& call);
  void getWindowRect(const Call& call);
  void setWindowRect(const Call& call);
  void findElement(const Call& call) { find(call, false, true); }
  void findElements(const Call& call) { find(call, false, false); }
  void findFromElement(const Call& call) { find(call, true, true); }
  void findAllFromElement(const Call& call) { find(call, true, false); }
  void elementTagName(const Call& call);
  void elementText(const Call& call);
  void elementAttribute(const Call& call);
  void elementProperty(const Call& call);
  void elementRect(const Call& call);
  void elementDisplayed(const Call& call);
  void elementClick(const Call& call);
  void elementClear(const Call& call);
  void elementSendKeys(const Call& call);
  void executeSync(const Call& call) { execute(call, false); }
  void executeAsync(const Call& call) { execute(call, true); }
  void screenshot(const Call& call);
};

namespace {

// The command reads nothing of its body.
void ignoreBody(Call&, Json&&) {}

// Boils the body down to the time-outs, the one part newSession() reads. A mismatch is kept in
// `bodyRefusal` rather than answered here, so that an already active session is reported first.
void readCapabilities(Call& call, Json&& body) {
  auto matched = match_capabilities(body);
  if (auto* failure = std::get_if<Failure>(&matched)) {
    call.bodyRefusal = *failure;
    return;
  }
  call.content = std::make_shared<const Json>(Json{{"timeouts", std::get<Timeouts>(matched).toJson()}});
}

// `script` is required, while missing `args` count as an empty list. The arguments are turned into
// a JavaScript literal here on the reader, which spares the window's thread the cost of large
// ones.
void readScript(Call& call, Json&& body) {
  const auto script = body.find("script");
  if (script == body.end() || !script->is_string()) {
    call.bodyRefusal = Failure{"invalid argument", "script must be a string", ""};
    return;
  }
  const auto args = body.find("args");
  if (args != body.end() && !args->is_array()) {
    call.bodyRefusal = Failure{"invalid argument", "args must be a list", ""};
    return;
  }
  call.script = QString::fromStdString(script->get_ref<const std::string&>());
  call.argsLiteral = webdriver::args_literal(args != body.end() ? *args : Json::array());
}

}  // namespace

// The table of commands. A path is split at its slashes, so "session/:/element/:/name" becomes
// five segments of which the second and fourth are variable and are collected as parameters in
// that order. The last arguments of a POST say what survives of its body: a reader function, a
// list of members, or with neither the whole object.
void WebDriverServer::Impl::addRoutes() {
  const auto add = [this](const char* method, const char* path, Handler handler, BodyReader read = nullptr,
                          std::vector<const char*> members = {}) {
    routes.push_back({method, QString::fromLatin1(path).split('/', Qt::SkipEmptyParts), handler, read, members});
  };
  add("GET", "status", &Impl::status);
  add("POST", "session", &Impl::newSession, readCapabilities);
  add("DELETE", "session/:", &Impl::deleteSession);
  add("GET", "session/:/timeouts", &Impl::getTimeouts);
  // Neither a reader nor members: the body must arrive whole, because apply_timeouts() refuses
  // unknown names and could not see them if they had been cut away.
  add("POST", "session/:/timeouts", &Impl::setTimeouts);
  add("POST", "session/:/url", &Impl::navigate, nullptr, {"url"});
  add("GET", "session/:/url", &Impl::currentUrl);
  add("GET", "session/:/title", &Impl::title);
  add("GET", "session/:/window", &Impl::windowHandle);
  add("POST", "session/:/window", &Impl::switchWindow, nullptr, {"handle"});
  add("GET", "session/:/window/handles", &Impl::windowHandles);
  add("GET", "session/:/window/rect", &Impl::getWindowRect);
  add("POST", "session/:/window/rect", &Impl::setWindowRect, nullptr, {"x", "y", "width", "height"});
  add("POST", "session/:/element", &Impl::findElement, nullptr, {"using", "value"});
  add("POST", "session/:/elements", &Impl::findElements, nullptr, {"using", "value"});
  add("POST", "session/:/element/:/element", &Impl::findFromElement, nullptr, {"using", "value"});
  add("POST", "session/:/element/:/elements", &Impl::findAllFromElement, nullptr, {"using", "value"});
  add("GET", "session/:/element/:/name", &Impl::elementTagName);
  add("GET", "session/:/element/:/text", &Impl::elementText);
  add("GET", "session/:/element/:/attribute/:", &Impl::elementAttribute);
  add("GET", "session/:/element/:/property/:", &Impl::elementProperty);
  add("GET", "session/:/element/:/rect", &Impl::elementRect);
  add("GET", "session/:/element/:/displayed", &Impl::elementDisplayed);
  // The body's content is dropped, but readBody() has by then still insisted on a JSON object or
  // an empty body.
  add("POST", "session/:/element/:/click", &Impl::elementClick, ignoreBody);
  add("POST", "session/:/element/:/clear", &Impl::elementClear, ignoreBody);
  add("POST", "session/:/element/:/value", &Impl::elementSendKeys, nullptr, {"text"});
  add("POST", "session/:/execute/sync", &Impl::executeSync, readScript);
  add("POST", "session/:/execute/async", &Impl::executeAsync, readScript);
  add("GET", "session/:/screenshot", &Impl::screenshot);
}

void WebDriverServer::Impl::admit(const HttpRequest& request, std::shared_ptr<HttpReply> reply) {
  // During close() a request is left without an answer, since the endpoint is about to drop its
  // connections.
  if (closing.load()) return;
  const auto refuse = [&reply](const std::string& error, const std::string& message) {
    reply->send(httpStatus(error), failureBody(Failure{error, message, ""}));
  };
  // Only local programs may drive the application. A web page in a browser on
  // this machine can still send requests to loopback: browsers mark those
  // with an Origin header, and a DNS-rebound name shows in the Host header.
  const QByteArray host = request.headers.value("host");
  // Takes the port off: "localhost:4444" gives "localhost", and "[::1]:4444" gives "[::1]". The
  // bracketed form needs its own branch because the address itself contains colons.
  const QByteArray hostName = host.startsWith('[') ? host.left(host.indexOf(']') + 1) : host.split(':').first();
  // The mere presence of an Origin header is enough; its value is not looked at.
  if (request.headers.contains("origin") ||
      (!host.isEmpty() && hostName != "127.0.0.1" && hostName != "localhost" && hostName != "[::1]")) {
    reply->send(403, failureBody(Failure{"unknown error", "requests from web pages or other hosts are refused", ""}));
    return;
  }

  const Route* match = nullptr;
  // Separates a wrong method from a wrong path: PUT on /status matches a path and gives "unknown
  // method" with 405, while GET on /nothing gives "unknown command" with 404.
  bool pathKnown = false;
  Call call;
  for (const Route& route : routes) {
    if (route.pattern.size() != request.segments.size()) continue;
    // Collected anew for each route, so segments picked up by a route that fails further on do not
    // leak into the one that matches.
    QStringList params;
    bool same = true;
    for (qsizetype i = 0; i < route.pattern.size() && same; ++i) {
      if (route.pattern[i] == ":")
        params.append(request.segments[i]);
      else
        same = route.pattern[i] == request.segments[i];
    }
    if (!same) continue;
    pathKnown = true;
    if (route.method == request.method) {
      match = &route;
      call.params = params;
      break;
    }
  }
  if (!match) {
    const QString path = "/" + request.segments.join('/');
    if (pathKnown) return refuse("unknown method", (request.method + " is not supported for " + path).toStdString());
    return refuse("unknown command", ("no command at " + request.method + " " + path).toStdString());
  }
  // `refuse` refers to the moved-from pointer after this line and must not be called any more.
  call.reply = std::move(reply);
  call.courier = courier;

  // The last step for each admitted request. The route travels as a pointer, and the queued call
  // lands on the thread of `owner`, where the session and the windows may be touched.
  const auto toWindow = [this, match](Call&& ready) {
    QMetaObject::invokeMethod(
        owner, [this, match, ready = std::move(ready)]() { dispatch(match, ready); }, Qt::QueuedConnection);
  };
  // A request without a body skips the pool, so it may reach dispatch() before a POST that came in
  // earlier and is still being parsed.
  if (request.method != "POST") return toWindow(std::move(call));
  // The task uses this object from a pool thread, which is why close() waits for the readers.
  // `bytes` shares the request's data, because the request itself ends with admit().
  readers.start([this, match, call = std::move(call), bytes = request.body, toWindow]() mutable {
    readBody(match, call, bytes);
    toWindow(std::move(call));
  });
}

// Leaves its outcome in the Call: `refused` for a body that is no JSON object, otherwise the
// content or whatever the route's reader sets. It sends nothing itself, because the session has to
// be checked first and that happens on the window's thread.
void WebDriverServer::Impl::readBody(const Route* route, Call& call, const QByteArray& bytes) const {
  Json body = Json::object();
  // An empty or blank body counts as {}, so commands that need no data accept a POST without one.
  if (!bytes.trimmed().isEmpty()) {
    // In time proportional to the body's size; a repeated key is refused, as
    // browser access does, rather than one of its values silently taken.
    auto read = read_outside_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                  refuse_repeated_key);
    if (!read) {
      call.refused = Failure{"invalid argument", "the request body is not JSON: " + read.error(), ""};
      return;
    }
    body = std::move(read).value();
  }
  if (!body.is_object()) {
    call.refused = Failure{"invalid argument", "the request body must be a JSON object", ""};
    return;
  }
  // From here the reader decides what is kept. If it sets no content, the Call keeps its initial
  // empty object.
  if (route->read) return route->read(call, std::move(body));
  if (!route->members.empty()) {
    Json kept = Json::object();
    for (const char* name : route->members) {
      // Moved rather than copied, so a long text changes hands cheaply; the members nobody named
      // are freed here on the reader. A missing name stays missing, and the handler reports it.
      if (auto it = body.find(name); it != body.end()) kept[name] = std::move(*it);
    }
    body = std::move(kept);
  }
  call.content = std::make_shared<const Json>(std::move(body));
}

void WebDriverServer::Impl::dispatch(const Route* route, const Call& call) {
  // The session before the body: a request for another session learns that
  // first, whatever it carries.
  if (route->pattern.size() > 1 && route->pattern[0] == "session") {
    // Routes of one segment, status and the creation of a session, skip this test. Handlers behind
    // it may use `session` without checking, at least until they return to the event loop.
    if (!session || session->id != call.param(0)) {
      return call.fail("invalid session id", "no active session with the id " + call.param(0).toStdString());
    }
  }
  if (call.refused) return call.fail(*call.refused);
  // Covers the handler while it runs. What throws later in a callback of pages.run() or a delayed
  // pages.when_loaded() is caught by guarded() in the page runner.
  try {
    (this->*route->handler)(call);
  } catch (const std::exception& e) {
    // Malformed values deep inside a body (a capability of the wrong type).
    call.fail("invalid argument", e.what());
  }
}

// --- helpers ------------------------------------------------------------------

ShellWindow* WebDriverServer::Impl::currentWindow(const Call& call) {
  // A null result means that the call has already been answered with "no such window"; the caller
  // must simply return and not answer again.
  ShellWindow* w = shell.window(session->window);
  if (!w) call.fail("no such window", "the window " + session->window.toStdString() + " has been closed");
  return w;
}

void WebDriverServer::Impl::pageCommand(const Call& call, const QString& expression,
                                        std::function<void(const Json&)> then) {
  // Held as a QPointer because the window may close while the page loads or the script runs. The
  // page runner notices that and reports "no such window".
  QPointer<ShellWindow> w = currentWindow(call);
  if (!w) return;
  const QString script = webdriver::page_call(w->label(), expression);
  // Two limits follow one another: the session's page-load time-out for the wait, then the fixed
  // answer limit for the script, which no client setting changes.
  pages.when_loaded(w, session->timeouts.pageLoadMs, [this, call, w, script, then](bool loaded) {
    if (!loaded) return call.fail("timeout", "the page did not finish loading in time");
    pages.run(w, script, kPageAnswerTimeoutMs, {"timeout", "the page did not answer in time", ""},
              [call, then](const PageResult& r) {
                if (!r.ok) return call.fail(r.failure);
                // Without `then` the result goes straight to the client, raw text included. With
                // it a parsed value is needed, so a result that exists only as raw text becomes an
                // error on the next line.
                if (!then) return call.ok(r);
                if (!r.value) return call.fail("javascript error", "the page's answer could not be read");
                then(*r.value);
              });
  });
}

// --- commands -----------------------------------------------------------------

void WebDriverServer::Impl::status(const Call& call) {
  call.ok(Json{{"ready", !session.has_value()},
               {"message", session ? "a session is active; only one is served at a time" : "ready for a new session"}});
}

void WebDriverServer::Impl::newSession(const Call& call) {
  // Checked before the capabilities, so a second client learns that the place is taken even when
  // its own request is malformed.
  if (session) return call.fail("session not created", "a session is already active; only one is served at a time");
  if (call.bodyRefusal) return call.fail(*call.bodyRefusal);
  Timeouts timeouts;
  // `timeouts` is sure to be there: readCapabilities() sets either that member or `bodyRefusal`,
  // and the latter has just been ruled out. Indexing a constant Json needs the key to exist.
  if (auto error = apply_timeouts(call.body()["timeouts"], timeouts)) return call.fail("invalid argument", *error);

  const QList<ShellWindow*> windows = shell.windows();
  if (windows.isEmpty()) return call.fail("session not created", "the application has no window");
  // The session begins in the first window of the shell's list; the client moves on with
  // switchWindow().
  session = Session{QUuid::createUuid().toString(QUuid::WithoutBraces), windows.first()->label(), timeouts};
  logging::info(kTarget, "WebDriver session " + session->id.toStdString() + " created");
  call.ok(Json{{"sessionId", session->id.toStdString()},
               {"capabilities",
                {{"browserName", webdriver::kBrowserName},
                 {"browserVersion", shell.context().version},
                 {"platformName", webdriver::kPlatformName},
                 {"acceptInsecureCerts", false},
                 {"pageLoadStrategy", "normal"},
                 {"proxy", Json::object()},
                 {"setWindowRect", true},
                 {"strictFileInteractability", false},
                 {"timeouts", timeouts.toJson()},
                 {"unhandledPromptBehavior", "dismiss and notify"}}}});
}

void WebDriverServer::Impl::deleteSession(const Call& call) {
  logging::info(kTarget, "WebDriver session " + session->id.toStdString() + " deleted");
  // Ends the session but leaves the windows as they are. Commands still waiting for a page keep
  // their own Call and may answer afterwards; an implicit wait stops at its next look.
  session.reset();
  call.ok();
}

void WebDriverServer::Impl::setTimeouts(const Call& call) {
  // Works on the live session, which stays unchanged when a member is refused. Commands already
  // under way took copies of their limits and are not affected.
  if (auto error = apply_timeouts(call.body(), session->timeouts)) return call.fail("invalid argument", *error);
  call.ok();
}

void WebDriverServer::Impl::navigate(const Call& call) {
  if (!call.body().contains("url") || !call.body()["url"].is_string())
    return call.fail("invalid argument", "url must be a string");
  QPointer<ShellWindow> w = currentWindow(call);
  if (!w) return;
  const QString text = QString::fromStdString(call.body()["url"].get<std::string>());
  // Copied now, since the session may be deleted before the callbacks below run.
  const qint64 pageLoadMs = session->timeouts.pageLoadMs;
  // Relative addresses are resolved against the current one: at /list/1 the text "../settings"
  // leads to /settings.
  QUrl target = w->url().resolved(QUrl(text));
  // An address without a path means the root; written out, it can be compared with the addresses
  // the view reports.
  if (target.path().isEmpty()) target.setPath("/");
  // A view stays inside its own origin: the bridge and the services belong to
  // the application's pages only.
  QUrl home;
  for (const WindowDeclaration& decl : shell.context().windows) {
    if (QString::fromStdString(decl.label) == w->label()) home = page_url(decl);
  }
  // Scheme, host and port must all agree with the window's declared page, so the same host on
  // another port is refused as well.
  if (!target.isValid() || target.scheme() != home.scheme() || target.host() != home.host() ||
      target.port() != home.port()) {
    return call.fail("invalid argument", "navigation outside the application origin " +
                                             home.adjusted(QUrl::RemovePath).toString().toStdString() +
                                             " is refused: " + text.toStdString());
  }

  const QUrl current = w->url();
  // Going from /list#a to /list#b ends here. A target without a fragment takes the full load
  // below, even when the rest of the address is the same.
  if (target.hasFragment() && target.adjusted(QUrl::RemoveFragment) == current.adjusted(QUrl::RemoveFragment)) {
    // A change of fragment stays in the document and loads nothing; it is
    // done once the view reports the new address.
    QPointer<WebDriverServer> self(owner);
    // The trailing null makes the expression answer null instead of the assigned address.
    return pageCommand(call, "(location.href = " + js_literal(target.toString().toStdString()) + ", null)",
                       [this, self, call, w, target, pageLoadMs](const Json&) {
                         // The address may have changed before the script's answer came back;
                         // waiting for the signal then would run into the time-out.
                         if (!self || webdriver::window_gone(w) || w->url() == target) return call.ok();
                         // The signal and the timer both hold these: whichever comes first answers
                         // and disconnects, and the other finds `fired` set.
                         auto fired = std::make_shared<bool>(false);
                         auto connection = std::make_shared<QMetaObject::Connection>();
                         auto finish = [call, fired, connection](bool arrived) {
                           if (*fired) return;
                           *fired = true;
                           QObject::disconnect(*connection);
                           if (arrived)
                             call.ok();
                           else
                             call.fail("timeout", "the window did not reach the new address in time");
                         };
                         *connection =
                             QObject::connect(w, &QWebEngineView::urlChanged, owner, [finish, target](const QUrl& url) {
                               if (url == target) finish(true);
                             });
                         // Begins only after the script has answered, so this wait gets the full
                         // page-load time-out for itself.
                         webdriver::after_at_least(pageLoadMs, owner, [finish]() { finish(false); });
                       });
  }

  auto fired = std::make_shared<bool>(false);
  auto connection = std::make_shared<QMetaObject::Connection>();
  // Load reports are compared without their fragment, as it does not change which document is
  // fetched.
  const QUrl wanted = target.adjusted(QUrl::RemoveFragment);
  auto finish = [call, fired, connection](const std::optional<Failure>& failure) {
    if (*fired) return;
    *fired = true;
    QObject::disconnect(*connection);
    if (failure)
      call.fail(*failure);
    else
      call.ok();
  };
  // A load that this one interrupts reports its own end first; only ours counts.
  // Ours is known by its start: the page may rewrite its address through the
  // History API before it has loaded (a route redirect), and its end then
  // carries that address.
  auto started = std::make_shared<bool>(false);
  *connection = QObject::connect(
      w->page(), &QWebEnginePage::loadingChanged, owner, [finish, wanted, started](const QWebEngineLoadingInfo& info) {
        // Say page A is still loading when B is asked for: the end of A comes while `started` is
        // false and is ignored, the start of B sets the flag, and the next end is taken as B's.
        if (!*started) {
          if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus ||
              info.url().adjusted(QUrl::RemoveFragment) != wanted)
            return;
          *started = true;
          return;
        }
        switch (info.status()) {
          case QWebEngineLoadingInfo::LoadSucceededStatus:
            return finish(std::nullopt);
          case QWebEngineLoadingInfo::LoadFailedStatus:
          // A stopped load counts as a failure too, since the page the client asked for is not
          // there.
          case QWebEngineLoadingInfo::LoadStoppedStatus:
            return finish(
                Failure{"unknown error", "the page could not be loaded: " + info.errorString().toStdString(), ""});
          default:
            return;
        }
      });
  webdriver::after_at_least(pageLoadMs, owner, [finish]() {
    finish(Failure{"timeout", "the page did not finish loading in time", ""});
  });
  // Comes last on purpose: the connection must exist before the load begins, or its start could be
  // missed and the command would wait for the time-out.
  w->load(target);
}

void WebDriverServer::Impl::currentUrl(const Call& call) {
  // A window that is still loading its first page has no address yet.
  QPointer<ShellWindow> w = currentWindow(call);
  if (!w) return;
  // The outcome of the wait is ignored: a page that loads too slowly still has an address to
  // report.
  pages.when_loaded(w, session->timeouts.pageLoadMs, [call, w](bool) {
    if (webdriver::window_gone(w)) return call.fail("no such window", "the window has been closed");
    call.ok(w->url().toString().toStdString());
  });
}

void WebDriverServer::Impl::title(const Call& call) {
  QPointer<ShellWindow> w = currentWindow(call);
  if (!w) return;
  pages.when_loaded(w, session->timeouts.pageLoadMs, [call, w](bool) {
    // The wait may have outlasted the window, and when_loaded() answers true for a closed one.
    // Asking a closing view for its page would create a new page.
    if (webdriver::window_gone(w)) return call.fail("no such window", "the window has been closed");
    call.ok(w->page()->title().toStdString());
  });
}

void WebDriverServer::Impl::windowHandle(const Call& call) {
  if (ShellWindow* w = currentWindow(call)) call.ok(w->label().toStdString());
}

void WebDriverServer::Impl::switchWindow(const Call& call) {
  if (!call.body().contains("handle") || !call.body()["handle"].is_string())
    return call.fail("invalid argument", "handle must be a string");
  const QString handle = QString::fromStdString(call.body()["handle"].get<std::string>());
  // Checked before the session is touched, so a wrong handle leaves the current window as it was.
  if (!shell.window(handle))
    return call.fail("no such window", "no open window has the handle " + handle.toStdString());
  session->window = handle;
  call.ok();
}

void WebDriverServer::Impl::windowHandles(const Call& call) {
  // Does not ask for the current window, so it works after that one has closed and shows the
  // client where it can switch to.
  Json handles = Json::array();
  for (const ShellWindow* w : shell.windows()) handles.push_back(w->label().toStdString());
  call.ok(handles);
}

void WebDriverServer::Impl::getWindowRect(const Call& call) {
  if (ShellWindow* w = currentWindow(call)) call.ok(rectOf(w));
}

void WebDriverServer::Impl::setWindowRect(const Call& call) {
  ShellWindow* w = currentWindow(call);
  if (!w) return;
  std::optional<qint64> values[4];
  const char* names[4] = {"x", "y", "width", "height"};
  // All four values are checked before the window is changed, so a bad height does not leave it
  // half moved. Absent and null members both mean "leave as it is".
  for (int i = 0; i < 4; ++i) {
    const Json v = call.body().value(names[i], Json(nullptr));
    if (v.is_null()) continue;
    // Positions may be negative, as on a screen to the left of the main one; sizes start at zero.
    // INT_MAX as the upper bound makes the later casts to int lossless.
    values[i] = i < 2 ? integer_in(v, INT_MIN, INT_MAX) : integer_in(v, 0, INT_MAX);
    if (!values[i]) return call.fail("invalid argument", std::string(names[i]) + " must be an integer in range");
  }
  if (w->isMinimized() || w->isMaximized() || w->isFullScreen()) w->showNormal();
  // Read after showNormal(), so that values the client left out are filled from the restored
  // window and not from the maximised one. With only x given as 10, the window moves to 10 and its
  // present y.
  const QRect r = w->frameGeometry();
  if (values[2] || values[3]) {
    w->resize(static_cast<int>(values[2].value_or(r.width())), static_cast<int>(values[3].value_or(r.height())));
  }
  if (values[0] || values[1])
    w->move(static_cast<int>(values[0].value_or(r.x())), static_cast<int>(values[1].value_or(r.y())));
  call.ok(rectOf(w));
}

void WebDriverServer::Impl::find(const Call& call, bool fromElement, bool single) {
  const Json using_ = call.body().value("using", Json(nullptr));
  const Json value = call.body().value("value", Json(nullptr));
  // Checked before the window is looked up; dump() also prints a missing or non-text strategy, as
  // null for instance.
  if (using_ != "css selector" && using_ != "xpath") {
    return call.fail("invalid argument",
                     "the locator strategy must be \"css selector\" or \"xpath\", not " + using_.dump());
  }
  if (!value.is_string()) return call.fail("invalid argument", "the selector must be a string");
  QPointer<ShellWindow> w = currentWindow(call);
  if (!w) return;
  // Null stands for no starting element; otherwise the reference from the path is passed, quoted
  // as a JavaScript string.
  const QString root = fromElement ? js_literal(call.param(1).toStdString()) : QStringLiteral("null");
  const QString script =
      webdriver::page_call(w->label(), "wd.find(" + root + ", " + js_literal(using_) + ", " + js_literal(value) + ")");
  const QString what = QString::fromStdString(using_.get<std::string>() + " " + value.dump());
  const qint64 implicitMs = session->timeouts.implicitMs;
  pages.when_loaded(w, session->timeouts.pageLoadMs, [this, call, w, script, single, what, implicitMs](bool loaded) {
    if (!loaded) return call.fail("timeout", "the page did not finish loading in time");
    // The implicit wait counts from the moment the page has loaded, so a slow load does not use it
    // up.
    findAttempt(call, w, script, QDateTime::currentMSecsSinceEpoch() + implicitMs, single, what);
  });
}

void WebDriverServer::Impl::findAttempt(const Call& call, QPointer<ShellWindow> w, const QString& script,
                                        qint64 deadlineMs, bool single, const QString& what) {
  // One look at the page; it starts the next through a timer until something matches or the
  // deadline passes. Both forms of the command ask for a list, and `single` decides only whether
  // its first entry or the whole of it is answered.
  pages.run(w, script, kPageAnswerTimeoutMs, {"timeout", "the page did not answer in time", ""},
            [this, call, w, script, deadlineMs, single, what](const PageResult& r) {
              if (!r.ok) return call.fail(r.failure);
              if (r.value && r.value->is_array() && !r.value->empty()) {
                return call.ok(single ? (*r.value)[0] : *r.value);
              }
              // The implicit wait: the element may still be on its way into the page.
              const qint64 left = deadlineMs - QDateTime::currentMSecsSinceEpoch();
              // With an implicit wait of 120 ms the looks come at about 0, 50, 100 and 120 ms,
              // plus the time the page takes. With 0 there is one look. A deleted session ends the
              // waiting early.
              if (left > 0 && session) {
                QTimer::singleShot(static_cast<int>(std::min<qint64>(left, kFindRetryMs)), owner,
                                   [this, call, w, script, deadlineMs, single, what]() {
                                     findAttempt(call, w, script, deadlineMs, single, what);
                                   });
                return;
              }
              // Finding nothing is an error for one element, but an empty list is a valid answer
              // for many.
              if (single) return call.fail("no such element", "no element matches " + what.toStdString());
              call.ok(Json::array());
            });
}

namespace {
// Builds the common call: for "text" on element e1 it gives wd.text(wd.element("e1")). `extra`
// must bring its own leading comma. Quoting through js_literal() keeps a path segment a string,
// whatever characters it holds.
QString onElement(const Call& call, const QString& method, const QString& extra = {}) {
  return "wd." + method + "(wd.element(" + js_literal(call.param(1).toStdString()) + ")" + extra + ")";
}
}  // namespace

void WebDriverServer::Impl::elementTagName(const Call& call) {
  pageCommand(call, "wd.element(" + js_literal(call.param(1).toStdString()) + ").localName");
}

void WebDriverServer::Impl::elementText(const Call& call) { pageCommand(call, onElement(call, "text")); }

void WebDriverServer::Impl::elementAttribute(const Call& call) {
  pageCommand(call, onElement(call, "attribute", ", " + js_literal(call.param(2).toStdString())));
}

void WebDriverServer::Impl::elementProperty(const Call& call) {
  // Reads a live property by index, as in wd.element("e1")["value"], whereas elementAttribute()
  // goes through the library's own function.
  pageCommand(call, "wd.element(" + js_literal(call.param(1).toStdString()) + ")[" +
                        js_literal(call.param(2).toStdString()) + "]");
}

void WebDriverServer::Impl::elementRect(const Call& call) { pageCommand(call, onElement(call, "rect")); }

void WebDriverServer::Impl::elementDisplayed(const Call& call) { pageCommand(call, onElement(call, "displayed")); }

void WebDriverServer::Impl::elementClick(const Call& call) { pageCommand(call, onElement(call, "click")); }

void WebDriverServer::Impl::elementClear(const Call& call) { pageCommand(call, onElement(call, "clear")); }

void WebDriverServer::Impl::elementSendKeys(const Call& call) {
  if (!call.body().contains("text") || !call.body()["text"].is_string())
    return call.fail("invalid argument", "text must be a string");
  // The text is embedded as a JavaScript literal, so quotes and line breaks in it arrive as typed
  // characters.
  pageCommand(call, onElement(call, "sendKeys", ", " + js_literal(call.body()["text"])));
}

void WebDriverServer::Impl::execute(const Call& call, bool async) {
  // Found wrong on the reader, but answered only now, after dispatch() has checked the session.
  if (call.bodyRefusal) return call.fail(*call.bodyRefusal);
  QPointer<ShellWindow> w = currentWindow(call);
  if (!w) return;
  const QString body = call.script;
  const QString script = webdriver::execute_script(w->label(), body, call.argsLiteral, async);
  // Without a value pages.run() sets no timer, so the script may run without limit; the 60-second
  // limit of other page commands does not apply here.
  const std::optional<qint64> timeoutMs = session->timeouts.scriptMs;
  pages.when_loaded(w, session->timeouts.pageLoadMs, [this, call, w, body, script, timeoutMs](bool loaded) {
    if (!loaded) return call.fail("timeout", "the page did not finish loading in time");
    QPointer<WebDriverServer> self(owner);
    pages.run(w, script, timeoutMs, {"script timeout", "the script did not finish in time", ""},
              [this, self, call, w, body](const PageResult& r) {
                // Passed on as raw text so that a script's own value reaches the client unchanged,
                // even one that Json could not hold.
                if (r.ok) return call.okRaw(r.raw);
                // Only a script that gave no text at all is worth a diagnosis; an error it
                // reported is already the answer. The window is tested first because the next step
                // uses its page.
                if (!r.silent || webdriver::window_gone(w) || !self) return call.fail(r.failure);
                // A body that does not compile leaves the whole script without a result; ask the page why.
                w->page()->runJavaScript(webdriver::diagnose_script(body), 0, [call](const QVariant& answer) {
                  // The diagnosis reports a failure on each of its paths, and read_answer()
                  // supplies one if the page stays silent again, so there is a failure to send
                  // either way.
                  call.fail(webdriver::PageRunner::read_answer(answer).result.failure);
                });
              });
  });
}

void WebDriverServer::Impl::screenshot(const Call& call) {
  // The page's last change reaches the view a frame or two after the script
  // that made it: let the page render a few times first. A hidden page
  // renders nothing.
  pageCommand(call,
              "document.hidden ? null : new Promise((r) => requestAnimationFrame(() => requestAnimationFrame("
              "() => requestAnimationFrame(() => r(null)))))",
              [this, call](const Json&) {
                // Looked up again, because the session may have been deleted or switched to
                // another window while the frames were rendered.
                ShellWindow* w = shell.window(session ? session->window : QString());
                if (webdriver::window_gone(w)) return call.fail("no such window", "the window has been closed");
                webdriver::capture_png(w, owner, [call](const QByteArray& png) {
                  // An empty image is how a failed capture shows; otherwise the PNG goes out as
                  // base64 text.
                  if (png.isEmpty()) return call.fail("unable to capture screen", "the window could not be captured");
                  call.ok(png.toBase64().toStdString());
                });
              });
}

// --- the server -----------------------------------------------------------------

WebDriverServer::WebDriverServer(DesktopShell& shell, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this, shell)) {}

WebDriverServer::~WebDriverServer() { close(); }

// Must run on a thread other than the endpoint's, because a blocking call to one's own thread
// would wait for ever. The order counts: refuse new requests, close the connections, let the
// readers finish, cut the Courier off, and only then end the thread.
void WebDriverServer::close() {
  Impl& impl = *impl_;
  if (!impl.serverThread) return;
  impl.closing.store(true);
  // Answers handed over before this were queued first and leave first.
  QMetaObject::invokeMethod(
      impl.serverContext, [&impl]() { impl.http->close(); }, Qt::BlockingQueuedConnection);
  // A body still being read answers nothing now.
  impl.readers.waitForDone();
  // After the readers are done; from now on answers from late page callbacks are dropped instead
  // of being posted to an object about to be deleted.
  impl.courier->server = nullptr;
  QObject* context = impl.serverContext;
  // Deleted on its own thread because it owns the endpoint, whose sockets must be torn down where
  // they live. quit() then ends that thread's event loop.
  QMetaObject::invokeMethod(
      context,
      [context]() {
        delete context;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  // Destroying a QThread that still runs ends the program, hence the wait before the delete.
  impl.serverThread->wait();
  delete impl.serverThread;
  // The null pointer marks the server as closed, so another close(), such as the destructor's,
  // returns at once.
  impl.serverThread = nullptr;
  impl.serverContext = nullptr;
  impl.http = nullptr;
}

// The largest thing a session sends is a firmware package for the page to
// take (at most 4 MiB, 5.6 MiB as base64 in a script's arguments); scripts,
// selectors and typed text are a few kilobytes. A body beyond this is refused
// from its head, before a byte of it is read.
constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;

bool WebDriverServer::listen(quint16 port) {
  Impl& impl = *impl_;
  // The thread and endpoint are made by the first call. When a port cannot be bound they stay up,
  // and a further call goes straight to binding.
  if (!impl.serverThread) {
    impl.serverThread = new QThread;
    impl.serverThread->setObjectName(QStringLiteral("webdriver-http"));
    impl.serverContext = new QObject;
    impl.serverContext->moveToThread(impl.serverThread);
    // Set before the thread starts, so the Courier has its target by the time a request can come
    // in.
    impl.courier->server = impl.serverContext;
    impl.serverThread->start();
    // Built on the endpoint's own thread, so that the sockets it creates belong there. Blocking
    // makes sure `impl.http` is set before it is used below.
    QMetaObject::invokeMethod(
        impl.serverContext,
        [&impl]() {
          http::HttpEndpoint::Limits limits;
          limits.maxBodyBytes = kMaxBodyBytes;
          impl.http = new http::HttpEndpoint(
              [&impl](const HttpRequest& request, std::shared_ptr<HttpReply> reply) {
                impl.admit(request, std::move(reply));
              },
              // A request the HTTP layer cannot read is refused in the protocol's error shape.
              [](int, const QByteArray& message) {
                return R"({"value":{"error":"invalid argument","message":")" + message + R"(","stacktrace":""}})";
              },
              limits, impl.serverContext);
        },
        Qt::BlockingQueuedConnection);
  }
  bool listening = false;
  quint16 bound = 0;
  // The lambda writes to locals of this function by reference, which holds because the blocking
  // call does not return before it has run.
  QMetaObject::invokeMethod(
      impl.serverContext,
      [&]() {
        listening = impl.http->listen(port);
        // Asked for after binding: with port 0 the system picks one, and the log line below is
        // where it shows.
        bound = impl.http->port();
      },
      Qt::BlockingQueuedConnection);
  if (!listening) return false;
  logging::info(kTarget, "WebDriver endpoint listening on 127.0.0.1:" + std::to_string(bound));
  return true;
}

}  // namespace belvarin::shell
