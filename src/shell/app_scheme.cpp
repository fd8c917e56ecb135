#include "shell/app_scheme.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/embedded_assets.h"

namespace belvarin::shell {

void register_app_schemes() {
  for (const char* name : {kAppScheme, kSecureAppScheme}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Module scripts need CORS; the secure flag gives pages a secure context
    // (clipboard, crypto) like the origin they replace.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

bool is_app_origin(const QUrl& url) {
  return (url.scheme() == kAppScheme || url.scheme() == kSecureAppScheme) && url.host() == kAppHost;
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!is_app_origin(job->requestUrl())) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  QString path = job->requestUrl().path();
  if (path.isEmpty() || path == "/") path = "/index.html";
  const assets::EmbeddedAsset* asset = assets::find_asset(path.toStdString());
  // Client-side routes have no file: they get the main page.
  if (asset == nullptr) asset = assets::find_asset("/index.html");
  if (asset == nullptr) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto bytes = assets::decompress(*asset);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  static const QMimeDatabase mimes;
  QByteArray mime = mimes.mimeTypeForFileNameAndData(QString::fromUtf8(asset->path),
                                                     QByteArray::fromStdString(*bytes)).name().toUtf8();
  if (mime == "application/javascript" || mime == "text/javascript" || QString(asset->path).endsWith(".js") ||
      QString(asset->path).endsWith(".mjs")) {
    mime = "text/javascript";
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(*bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace belvarin::shell
