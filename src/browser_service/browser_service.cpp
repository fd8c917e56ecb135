#include "browser_service/browser_service.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QThread>
#include <QUuid>

#include "browser_service/browser_routes.h"

namespace belvarin {

struct BrowserService::Running {
  std::shared_ptr<browser::SessionShared> shared;
  QThread* thread = nullptr;  // runs the HTTP server until the shutdown is posted to it
  http::HttpEndpoint* endpoint = nullptr;  // owned by the server thread's context object
};

namespace {

std::string newToken() {
  // Two version-4 UUIDs from the system's cryptographic generator.
  auto part = []() { return QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString(); };
  return part() + part();
}

Json statusOf(const BrowserService::Running* running) {
  Json status = Json::object();
  status["running"] = running != nullptr;
  if (running) {
    status["url"] = "http://" + running->shared->address + "/#" + running->shared->token;
  } else {
    status["url"] = nullptr;
  }
  return status;
}

Json stopReply() {
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = "Browser service stopped";
  return reply;
}

// Ends the server thread after everything already posted to it, then waits for it.
void shutdown(QObject* context, http::HttpEndpoint* endpoint) {
  QMetaObject::invokeMethod(
      context,
      [context, endpoint]() {
        if (endpoint) endpoint->close();
        delete context;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
}

void joinAndDelete(QThread* thread) {
  thread->wait();
  delete thread;
}

}  // namespace

BrowserService::BrowserService(PageAssetLookup assets, BrowserCallTimeouts timeouts)
    : assets_(std::move(assets)), timeouts_(timeouts) {}

BrowserService::~BrowserService() { stop(); }

bool BrowserService::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(slot_);
}

Json BrowserService::status() const {
  std::lock_guard lock(mutex_);
  return statusOf(slot_.get());
}

Expected<Json> BrowserService::start(AppHandle& app) {
  if (!assets_ || !assets_("browser.html")) return Error{"Browser assets unavailable. Build the frontend first."};

  auto shared = std::make_shared<browser::SessionShared>();
  shared->token = newToken();
  shared->app = &app;
  shared->assets = assets_;
  shared->timeouts = timeouts_;

  auto* thread = new QThread;
  thread->setObjectName(QStringLiteral("browser-access"));
  auto* context = new QObject;
  context->moveToThread(thread);
  shared->serverContext = context;
  thread->start();

  http::HttpEndpoint* endpoint = nullptr;
  std::string bindError;
  std::weak_ptr<browser::SessionShared> weakShared = shared;
  QMetaObject::invokeMethod(
      context,
      [&]() {
        http::HttpEndpoint::Limits limits;
        limits.maxBodyBytes = browser::kMaxCallBody;
        limits.head = [weakShared](const http::HttpRequest& head, qsizetype length) -> std::optional<http::EarlyAnswer> {
          if (auto s = weakShared.lock()) return browser::atHead(*s, head, length);
          return http::EarlyAnswer{403, {}, {}};
        };
        endpoint = new http::HttpEndpoint(
            [weakShared](const http::HttpRequest& request, std::shared_ptr<http::HttpReply> reply) {
              if (auto s = weakShared.lock()) browser::route(s, request, std::move(reply));
            },
            [](int, const QByteArray& message) { return message; }, limits, context);
        if (!endpoint->listen(0)) {
          bindError = endpoint->errorString().toStdString();
          delete endpoint;
          endpoint = nullptr;
          return;
        }
        // Written here, on the thread whose routes read it.
        if (auto s = weakShared.lock()) s->address = "127.0.0.1:" + std::to_string(endpoint->port());
      },
      Qt::BlockingQueuedConnection);
  if (!endpoint) {
    shutdown(context, nullptr);
    joinAndDelete(thread);
    return Error{bindError};
  }

  std::unique_lock lock(mutex_);
  if (slot_) {
    // Already running: the earlier URL stays valid and no second server runs.
    Json existing = statusOf(slot_.get());
    lock.unlock();
    shutdown(context, endpoint);
    joinAndDelete(thread);
    return existing;
  }
  auto running = std::make_shared<Running>();
  running->shared = shared;
  running->thread = thread;
  running->endpoint = endpoint;
  slot_ = running;
  return statusOf(slot_.get());
}

Json BrowserService::stop() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mutex_);
    running = std::move(slot_);
    slot_.reset();
    if (running) {
      auto& shared = *running->shared;
      shared.accepting.store(false);
      std::unordered_map<std::string, browser::PendingRequest> drained;
      {
        std::lock_guard pendingLock(shared.pendingMutex);
        drained.swap(shared.pending);
      }
      for (auto& [id, entry] : drained) {
        if (entry.holdsPermit) shared.releasePermit();
        shared.deliver(entry.reply, stopReply());
      }
      shutdown(shared.serverContext, running->endpoint);
    }
  }
  if (running) joinAndDelete(running->thread);
  return statusOf(nullptr);
}

void BrowserService::fail_pending(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (!slot_) return;
  auto& shared = *slot_->shared;
  std::unordered_map<std::string, browser::PendingRequest> drained;
  {
    std::lock_guard pendingLock(shared.pendingMutex);
    drained.swap(shared.pending);
  }
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = message;
  for (auto& [id, entry] : drained) {
    if (entry.holdsPermit) shared.releasePermit();
    shared.deliver(entry.reply, reply);
  }
}

void BrowserService::complete(const std::string& id, Json result) {
  std::lock_guard lock(mutex_);
  if (!slot_) return;
  auto& shared = *slot_->shared;
  std::lock_guard pendingLock(shared.pendingMutex);
  const auto it = shared.pending.find(id);
  if (it == shared.pending.end()) return;
  // The permit goes before the answer leaves: the server thread sends the
  // answer at once, and a page that sends its next call as soon as it has it
  // found the permit still taken whenever this thread was held up in between
  // (409 "Another browser operation is still running" on a busy machine).
  // A call whose browser already gave up (time-out) drops the value here.
  if (it->second.holdsPermit) shared.releasePermit();
  shared.deliver(it->second.reply, result);
  shared.pending.erase(it);
}

}  // namespace belvarin
