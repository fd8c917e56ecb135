#include "tools/gateway_credentials.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QThread>
#include <qt6keychain/keychain.h>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#define BELVARIN_SECRET_SERVICE 1
#endif

namespace belvarin::tools {
namespace {

// QtKeychain runs its jobs one at a time through a queue object of its own,
// which lives on the thread that first used it and is told there when a job
// ends. Jobs made on whatever pool thread a command lands on would reach that
// queue from a thread that may be gone, so every job of the program is made,
// run and destroyed on this one thread, which does nothing else.
class CredentialStoreThread {
 public:
  static CredentialStoreThread& instance() {
    static CredentialStoreThread* store = [] {
      auto* created = new CredentialStoreThread();
      // Stopped while the application object goes away, before Qt is torn down.
      qAddPostRoutine([] { CredentialStoreThread::instance().stop(); });
      return created;
    }();
    return *store;
  }

  // Runs `start` on the store's thread; it hands its outcome to `done` once
  // the store has answered. Nothing when the store gave no answer in time.
  std::optional<QKeychain::Error> run(const std::function<void(QKeychain::Job*)>& prepare,
                                      const std::function<QKeychain::Job*()>& make,
                                      const std::function<void(QKeychain::Job&)>& read) {
    auto outcome = std::make_shared<std::promise<QKeychain::Error>>();
    auto answer = outcome->get_future();
    QMetaObject::invokeMethod(
        context_,
        [outcome, prepare, make, read] {
          QKeychain::Job* job = make();
          job->setAutoDelete(false);
          job->setInsecureFallback(false);  // never a plaintext file
          job->setKey(QString::fromLatin1(kGatewayCredentialAccount));
          if (prepare) prepare(job);
          QObject::connect(job, &QKeychain::Job::finished, job, [outcome, read](QKeychain::Job* finished) {
            if (read && finished->error() == QKeychain::NoError) read(*finished);
            outcome->set_value(finished->error());
            finished->deleteLater();
          });
          job->start();
        },
        Qt::QueuedConnection);
    if (answer.wait_for(kStoreAnswerLimit) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

 private:
  // A store that keeps a caller waiting longer than this counts as failed
  // (a store that is there answers in well under a second; one that waits
  // for an unlock dialog nobody sees would otherwise hold the page).
  static constexpr std::chrono::seconds kStoreAnswerLimit{15};

  CredentialStoreThread() {
    thread_.setObjectName(QStringLiteral("credential-store"));
    context_ = new QObject();
    context_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
  }
  void stop() {
    thread_.quit();
    thread_.wait();
  }

  QThread thread_;
  QObject* context_ = nullptr;
};

const QString& service() {
  static const QString name = QString::fromLatin1(kGatewayCredentialService);
  return name;
}

// Whether a credential store can be reached at all; the `noCredentialStore`
// error when it cannot. On Linux the store is the Secret Service on the
// session bus, and a job sent with no such service (no bus, no owner of the
// name and nothing that could start it, or a start that never completes)
// may wait for D-Bus time-outs or never end: asking the bus first settles it
// within a couple of seconds. Elsewhere the store is part of the system.
std::optional<std::string> store_unreachable() {
#ifdef BELVARIN_SECRET_SERVICE
  static const QString kName = QStringLiteral("org.freedesktop.secrets");
  constexpr int kBusAnswerMs = 2000;
  constexpr int kStartMs = 5000;
  const auto missing = [] { return gateway_error("noCredentialStore"); };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return missing();
  const auto ask = [&](const QString& method, const QVariantList& args, int timeoutMs) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, timeoutMs);
  };
  const QDBusMessage owned = ask(QStringLiteral("NameHasOwner"), {kName}, kBusAnswerMs);
  if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().isEmpty()) return missing();
  if (owned.arguments().constFirst().toBool()) return std::nullopt;
  const QDBusMessage startable = ask(QStringLiteral("ListActivatableNames"), {}, kBusAnswerMs);
  if (startable.type() != QDBusMessage::ReplyMessage || startable.arguments().isEmpty() ||
      !startable.arguments().constFirst().toStringList().contains(kName)) {
    return missing();
  }
  const QDBusMessage started = ask(QStringLiteral("StartServiceByName"), {kName, 0u}, kStartMs);
  if (started.type() != QDBusMessage::ReplyMessage) return missing();
#endif
  return std::nullopt;
}

}  // namespace

Expected<std::optional<GatewayConsoleCredentials>> load_gateway_credentials() {
  if (auto missing = store_unreachable()) return Error{*missing};
  auto text = std::make_shared<std::string>();
  const auto error = CredentialStoreThread::instance().run(
      nullptr, [] { return new QKeychain::ReadPasswordJob(service()); },
      [text](QKeychain::Job& job) { *text = static_cast<QKeychain::ReadPasswordJob&>(job).textData().toStdString(); });
  if (error == QKeychain::EntryNotFound) return std::optional<GatewayConsoleCredentials>();
  if (error != QKeychain::NoError) return Error{gateway_error("credentials")};
  // One JSON object and nothing after it.
  const Json stored = parse_json_or_discarded(*text);
  if (stored.is_discarded() || !stored.is_object()) return Error{gateway_error("credentials")};
  auto record = read_gateway_credentials(stored);
  if (!record) return Error{gateway_error("credentials")};
  return std::optional(std::move(record).value());
}

std::optional<std::string> save_gateway_credentials(const GatewayConsoleCredentials& credentials) {
  if (auto invalid = validate_gateway_credentials(credentials)) return invalid;
  if (auto missing = store_unreachable()) return missing;
  const QString secret = QString::fromStdString(gateway_credentials_json(credentials));
  const auto error = CredentialStoreThread::instance().run(
      [secret](QKeychain::Job* job) { static_cast<QKeychain::WritePasswordJob*>(job)->setTextData(secret); },
      [] { return new QKeychain::WritePasswordJob(service()); }, nullptr);
  if (error != QKeychain::NoError) return gateway_error("credentials");
  return std::nullopt;
}

std::optional<std::string> clear_gateway_credentials() {
  if (auto missing = store_unreachable()) return missing;
  const auto error = CredentialStoreThread::instance().run(
      nullptr, [] { return new QKeychain::DeletePasswordJob(service()); }, nullptr);
  if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) return std::nullopt;
  return gateway_error("credentials");
}

}  // namespace belvarin::tools
