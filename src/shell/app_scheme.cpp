#include "shell/app_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <charconv>

#include "core/log.h"
#include "shell/embedded_assets.h"

namespace belvarin::shell {
namespace {

constexpr const char* kTarget = "app_lib::shell::assets";

}  // namespace

void register_app_schemes() {
  for (const char* name : {kAppScheme, kSecureAppScheme}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Module scripts need CORS; the secure flag gives both pages a secure
    // context (clipboard, crypto) like the origins they stand for. No local
    // file access: pages never load files of the user's disk by URL.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

bool is_app_origin(const QUrl& url) {
  return (url.scheme() == kAppScheme || url.scheme() == kSecureAppScheme) && url.host() == kAppHost &&
         url.port() == -1 && url.userInfo().isEmpty();
}

std::string request_path(const QUrl& url) {
  if (!is_app_origin(url)) return {};
  std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  const auto cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  const std::string origin = url.scheme().toStdString() + "://" + kAppHost;
  if (text.rfind(origin, 0) != 0) return {};
  return text.substr(origin.size());
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const std::string path = request_path(url);
  if (path.rfind(kBatchPath, 0) == 0) {
    serveBatch(job, path.substr(std::char_traits<char>::length(kBatchPath)));
    return;
  }
  auto resolved = assets::resolve_asset(path, [](bool isError, const std::string& message) {
    if (isError) {
      logging::error(kTarget, message);
    } else {
      logging::debug(kTarget, message);
    }
  });
  if (std::holds_alternative<std::string>(resolved)) {
    // Qt 6.4's scheme jobs cannot carry a status code or a body with a
    // failure; the error text is in the log.
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto& asset = std::get<assets::ResolvedAsset>(resolved);
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(asset.bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset.mimeType), buffer);
}

QString AppSchemeHandler::offerBatch(QByteArray body, int readers) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(batches_, [now](const auto& entry) { return now - entry.second.at > kBatchKeptFor; });
  const std::uint64_t key = nextBatch_++;
  batches_.emplace(key, Offered{std::move(body), readers, now});
  return QString::number(key);
}

void AppSchemeHandler::serveBatch(QWebEngineUrlRequestJob* job, const std::string& key) {
  // Only the application's own pages read its events.
  if (!is_app_origin(job->initiator())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  auto it = ec == std::errc() && end == key.data() + key.size() ? batches_.find(id) : batches_.end();
  if (it == batches_.end()) {
    logging::warn(kTarget, "event batch " + key + " is not waiting (fetched already or dropped)");
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(it->second.body);
  buffer->open(QIODevice::ReadOnly);
  if (--it->second.readers <= 0) batches_.erase(it);
  job->reply(QByteArrayLiteral("application/json"), buffer);
}

}  // namespace belvarin::shell
