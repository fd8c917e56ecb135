#include "browser_service/browser_routes.h"

#include <openssl/crypto.h>

#include <QMetaObject>
#include <QTimer>
#include <QUuid>
#include <array>
#include <string_view>

#include "api/app_handle.h"

namespace belvarin::browser {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";

// Tab or printable ASCII only; anything else never matches a session value.
bool visibleAscii(const QByteArray& value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<QByteArray> header(const http::HttpRequest& request, const char* name) {
  const auto it = request.headers.constFind(name);
  if (it == request.headers.constEnd()) return std::nullopt;
  return it.value();
}

bool hostMatches(const SessionShared& shared, const http::HttpRequest& request) {
  const auto host = header(request, "host");
  return host && visibleAscii(*host) && host->toStdString() == shared.address;
}

// The token check must not tell an attacker how much of a guess was right.
bool sameSecret(const QByteArray& given, const std::string& expected) {
  if (static_cast<std::size_t>(given.size()) != expected.size()) return false;
  return CRYPTO_memcmp(given.constData(), expected.data(), expected.size()) == 0;
}

bool jsonContentType(const http::HttpRequest& request) {
  const auto value = header(request, "content-type");
  if (!value) return false;
  QByteArray essence = value->split(';').first().trimmed().toLower();
  return essence == "application/json" || (essence.startsWith("application/") && essence.endsWith("+json"));
}

void answerEmpty(const std::shared_ptr<http::HttpReply>& reply, int status) { reply->send(status, {}, {}); }

void answerText(const std::shared_ptr<http::HttpReply>& reply, int status, const std::string& text) {
  reply->send(status, QByteArray::fromStdString(text), kText);
}

struct Call {
  std::string method;
  Json args;
};

// Reads the body as {"method", "args"} (or [method, args]); a repeated key at
// any depth, an unknown key or a missing method refuses it.
std::variant<Call, http::EarlyAnswer> readCall(const http::HttpRequest& request) {
  auto refusal = [](int status, const std::string& text) {
    return http::EarlyAnswer{status, QByteArray::fromStdString(text), kText};
  };
  if (!jsonContentType(request)) return refusal(415, "Expected request with `Content-Type: application/json`");
  if (request.body.size() > kMaxCallBody) return refusal(413, "Failed to buffer the request body: length limit exceeded");

  // In time proportional to the body's size, however many keys its objects
  // hold; too deep a nesting is refused before it is built.
  std::string repeated;
  auto read = read_outside_json(std::string_view(request.body.constData(), static_cast<std::size_t>(request.body.size())),
                                [&repeated](const JsonPath&, const std::string& key) {
                                  repeated = key;
                                  return false;
                                });
  const std::string target = "Failed to deserialize the JSON body into the target type: ";
  if (!repeated.empty()) return refusal(422, target + "duplicate field `" + repeated + "`");
  if (!read) return refusal(400, "Failed to parse the request body as JSON: " + read.error());
  Json body = std::move(read).value();
  Call call;
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) {
      if (key != "method" && key != "args")
        return refusal(422, target + "unknown field `" + key + "`, expected `method` or `args`");
    }
    if (!body.contains("method")) return refusal(422, target + "missing field `method`");
    if (!body["method"].is_string()) return refusal(422, target + "method: invalid type, expected a string");
    call.method = body["method"].get<std::string>();
    if (auto it = body.find("args"); it != body.end()) call.args = std::move(*it);
    return call;
  }
  if (body.is_array()) {
    if (body.size() != 2)
      return refusal(422, target + "invalid length " + std::to_string(body.size()) + ", expected a method and its args");
    if (!body[0].is_string()) return refusal(422, target + "method: invalid type, expected a string");
    call.method = body[0].get<std::string>();
    call.args = std::move(body[1]);
    return call;
  }
  return refusal(422, target + "invalid type, expected a call object");
}

std::string storeAction(const Call& call) {
  if (call.method != "store" || !call.args.is_object()) return {};
  const auto it = call.args.find("action");
  return it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Polling, cancelling and the home page's safe-serial status read must get
// through while a long operation holds the permit: the page sends them outside
// its one-at-a-time queue, so taking the permit for them would refuse whichever
// queued operation happens to start while one is in flight.
bool exemptFromPermit(const Call& call) {
  if (call.method == "state" || call.method == "bootstrap") return true;
  if (call.method == "native" && call.args.is_object()) {
    const auto command = call.args.find("command");
    if (command != call.args.end() && command->is_string() &&
        command->get<std::string>() == "get_korvanstep_safe_serial_status")
      return true;
  }
  static const std::array<const char*, 6> cancels = {"stopScan",           "stopAutoDetect",      "cancelAutoDetect",
                                                     "cancelCurrentTask",  "cancelReadOperation", "cancelConnectionAttempt"};
  const std::string action = storeAction(call);
  return std::any_of(cancels.begin(), cancels.end(), [&](const char* a) { return action == a; });
}

std::chrono::milliseconds timeoutFor(const SessionShared& shared, const Call& call) {
  const std::string action = storeAction(call);
  if (action == "dtuRoundTest") return shared.timeouts.dtuRoundTest;
  if (action == "writeConfig") return shared.timeouts.writeConfig;
  return shared.timeouts.standard;
}

void apiCall(const std::shared_ptr<SessionShared>& shared, const http::HttpRequest& request,
             std::shared_ptr<http::HttpReply> reply) {
  auto read = readCall(request);
  if (auto* refused = std::get_if<http::EarlyAnswer>(&read)) {
    return reply->send(refused->status, refused->body, refused->contentType);
  }
  Call call = std::move(std::get<Call>(read));
  if (!shared->accepting.load() || !accessAllowed(*shared, request)) return answerEmpty(reply, 403);

  bool holdsPermit = false;
  if (!exemptFromPermit(call)) {
    bool expected = false;
    if (!shared->permitTaken.compare_exchange_strong(expected, true))
      return answerText(reply, 409, "Another browser operation is still running");
    holdsPermit = true;
  }
  const auto timeout = timeoutFor(*shared, call);
  const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();

  // The window lookup waits for the event loop, which may itself be waiting
  // for the pending map (a completion): look it up before taking the lock.
  const bool hasMain = shared->app && shared->app->has_window("main");
  {
    std::lock_guard lock(shared->pendingMutex);
    if (!shared->accepting.load()) {
      if (holdsPermit) shared->releasePermit();
      return answerEmpty(reply, 503);
    }
    // In the map before the event leaves, so an immediate answer finds it.
    shared->pending.emplace(id, PendingRequest{holdsPermit, reply});
  }
  if (!hasMain) {
    {
      std::lock_guard lock(shared->pendingMutex);
      if (auto it = shared->pending.find(id); it != shared->pending.end()) {
        if (it->second.holdsPermit) shared->releasePermit();
        shared->pending.erase(it);
      }
    }
    return answerText(reply, 503, "Main window unavailable");
  }
  Json payload = Json::object();
  payload["id"] = id;
  payload["session"] = shared->token;
  payload["method"] = call.method;
  payload["args"] = call.args;
  shared->app->emit_event(kBrowserRequestEvent, payload);

  // A time-out answers the browser but keeps the entry (and its permit) until
  // the window completes the call or the service stops.
  std::weak_ptr<http::HttpReply> weak = reply;
  QTimer::singleShot(timeout, shared->serverContext, [weak]() {
    if (auto r = weak.lock(); r && !r->sent()) answerEmpty(r, 504);
  });
}

void page(const std::shared_ptr<SessionShared>& shared, const http::HttpRequest& request,
          const std::shared_ptr<http::HttpReply>& reply) {
  if (!shared->accepting.load() || !hostMatches(*shared, request)) return answerEmpty(reply, 403);
  if (request.method != "GET") return answerEmpty(reply, 405);
  const auto key = pageKey(request.path);
  if (!key) return answerEmpty(reply, 404);
  const auto asset = shared->assets ? shared->assets(*key) : std::nullopt;
  // A fallback page for an unknown key, or the main window's own page, is never served.
  if (!asset || (asset->contentType.rfind("text/html", 0) == 0 && *key != "browser.html")) {
    return answerEmpty(reply, 404);
  }
  reply->send(200, QByteArray::fromStdString(asset->bytes), QByteArray::fromStdString(asset->contentType),
              {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}, {"X-Content-Type-Options", "nosniff"}});
}

}  // namespace

void SessionShared::deliver(std::shared_ptr<http::HttpReply> reply, const Json& value) {
  QByteArray body = QByteArray::fromStdString(value.dump());
  QMetaObject::invokeMethod(
      serverContext, [reply = std::move(reply), body = std::move(body)]() { reply->send(200, body, kJson); },
      Qt::QueuedConnection);
}

bool accessAllowed(const SessionShared& shared, const http::HttpRequest& request) {
  if (!hostMatches(shared, request)) return false;
  if (const auto origin = header(request, "origin")) {
    if (!visibleAscii(*origin) || origin->toStdString() != "http://" + shared.address) return false;
  }
  const auto authorization = header(request, "authorization");
  return authorization && visibleAscii(*authorization) && sameSecret(*authorization, "Bearer " + shared.token);
}

std::optional<std::string> pageKey(const QByteArray& rawPath) {
  std::string path = rawPath.toStdString();
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
  // Escapes are refused, never decoded, so no spelling of ".." gets through.
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
      path.find('%') != std::string::npos) {
    return std::nullopt;
  }
  if (path.empty() || path == "home" || path == "browser.html" ||
      (path.rfind("desktop/", 0) == 0 && path.find('.') == std::string::npos)) {
    return std::string("browser.html");
  }
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  static const std::array<const char*, 12> allowed = {"js",  "css", "svg",  "png",  "jpg",  "ico",
                                                      "ttf", "json", "jpeg", "webp", "woff", "woff2"};
  if (std::none_of(allowed.begin(), allowed.end(), [&](const char* e) { return extension == e; })) return std::nullopt;
  return path;
}

std::optional<http::EarlyAnswer> atHead(const SessionShared& shared, const http::HttpRequest& head,
                                        qsizetype declaredLength) {
  const bool call = head.path == "/api/call";
  if (call && head.method != "POST") return http::EarlyAnswer{405, {}, {}};
  if (call && !jsonContentType(head)) {
    return http::EarlyAnswer{415, "Expected request with `Content-Type: application/json`", kText};
  }
  if (declaredLength > kMaxCallBody) {
    return http::EarlyAnswer{413, "Failed to buffer the request body: length limit exceeded", kText};
  }
  // Everything the access check reads is in the head. A caller without the
  // session's key is refused before its body is read, let alone parsed: it
  // holds its connection no longer than its head takes, and the key holder's
  // calls never wait behind its bodies.
  if (call && (!shared.accepting.load() || !accessAllowed(shared, head))) return http::EarlyAnswer{403, {}, {}};
  return std::nullopt;
}

void route(const std::shared_ptr<SessionShared>& shared, const http::HttpRequest& request,
           std::shared_ptr<http::HttpReply> reply) {
  if (request.path == "/api/call") {
    if (request.method != "POST") return answerEmpty(reply, 405);
    return apiCall(shared, request, std::move(reply));
  }
  page(shared, request, reply);
}

}  // namespace belvarin::browser
