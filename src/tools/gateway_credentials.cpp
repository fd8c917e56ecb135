#include "tools/gateway_credentials.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QThread>
#include <qt6keychain/keychain.h>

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
  // A store that keeps a caller waiting longer than this counts as failed.
  static constexpr std::chrono::seconds kStoreAnswerLimit{60};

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

}  // namespace

Expected<std::optional<GatewayConsoleCredentials>> load_gateway_credentials() {
  auto text = std::make_shared<std::string>();
  const auto error = CredentialStoreThread::instance().run(
      nullptr, [] { return new QKeychain::ReadPasswordJob(service()); },
      [text](QKeychain::Job& job) { *text = static_cast<QKeychain::ReadPasswordJob&>(job).textData().toStdString(); });
  if (error == QKeychain::EntryNotFound) return std::optional<GatewayConsoleCredentials>();
  if (error != QKeychain::NoError) return Error{gateway_error("credentials")};
  // One JSON object and nothing after it.
  const Json stored = Json::parse(*text, nullptr, false);
  if (stored.is_discarded() || !stored.is_object()) return Error{gateway_error("credentials")};
  auto record = read_gateway_credentials(stored);
  if (!record) return Error{gateway_error("credentials")};
  return std::optional(std::move(record).value());
}

std::optional<std::string> save_gateway_credentials(const GatewayConsoleCredentials& credentials) {
  if (auto invalid = validate_gateway_credentials(credentials)) return invalid;
  const QString secret = QString::fromStdString(gateway_credentials_json(credentials));
  const auto error = CredentialStoreThread::instance().run(
      [secret](QKeychain::Job* job) { static_cast<QKeychain::WritePasswordJob*>(job)->setTextData(secret); },
      [] { return new QKeychain::WritePasswordJob(service()); }, nullptr);
  if (error != QKeychain::NoError) return gateway_error("credentials");
  return std::nullopt;
}

std::optional<std::string> clear_gateway_credentials() {
  const auto error = CredentialStoreThread::instance().run(
      nullptr, [] { return new QKeychain::DeletePasswordJob(service()); }, nullptr);
  if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) return std::nullopt;
  return gateway_error("credentials");
}

}  // namespace belvarin::tools
