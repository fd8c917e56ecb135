/*
 * Looks up a newer release, downloads its package, checks the signature and stages the result,
 * starting the installer on Windows. The steps run in order: a check yields the update's
 * description, a download turns that into verified bytes, and an install takes both. The first two
 * are asynchronous and report through callbacks, while the install blocks and returns its result.
 * It does not check the signature again, so it must be given only the bytes a successful download
 * handed over.
 */
#include "shell/updater/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <memory>

#include "core/log.h"
#include "shell/updater/minisign.h"
#include "shell/updater/version.h"

namespace belvarin::shell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib::shell::updater";
// Qt counts this against inactivity, not total time: a slow download goes on as long as bytes keep
// arriving within 30 seconds.
constexpr int kTransferTimeoutMs = 30000;
// A release manifest is a small JSON file.
constexpr qint64 kMaxManifestBytes = 1 << 20;

bool is_https(const QUrl& url) { return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty(); }

// Returns an empty string on success, which needs both no Qt error and a 2xx status. Without any
// status, as when the connection fails, Qt's own error text is used.
std::string reply_error(QNetworkReply* reply) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) return {};
  if (status != 0) return "the server answered with status " + std::to_string(status);
  return reply->errorString().toStdString();
}

// A value of another type counts as missing, so a manifest with a number for its version gets an
// error message rather than an exception from the JSON library.
std::optional<QString> json_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// Has three outcomes: an error for an unusable manifest, an empty optional when there is nothing
// newer, and a filled one for an update.
Expected<std::optional<UpdateInfo>> read_manifest(const QByteArray& bytes, const UpdaterConfig& config) {
  const Json manifest = parse_json_or_discarded(bytes.toStdString());
  if (manifest.is_discarded() || !manifest.is_object()) return Error{"the release manifest is not valid JSON"};
  const auto version = json_text(manifest, "version");
  if (!version) return Error{"the release manifest has no version"};
  QString v = *version;
  // Release tags often carry this prefix: "v1.4.0" becomes "1.4.0", which is also the version
  // reported to the caller.
  if (v.startsWith('v')) v.remove(0, 1);
  const auto remote = parse_semver(v.toStdString());
  const auto current = parse_semver(config.currentVersion.toStdString());
  if (!remote) return Error{"the release manifest's version is not a semantic version: " + version->toStdString()};
  if (!current) return Error{"the running version is not a semantic version"};
  // Equal or older versions are not offered, so a manifest cannot cause a downgrade. This comes
  // before the package lookup: a missing platform is an error only when the release is newer.
  if (compare_precedence(*remote, *current) <= 0) return std::optional<UpdateInfo>{};

  // A static manifest lists one package per platform; a single-package
  // manifest carries url and signature at the top.
  Json entry = manifest;
  if (manifest.contains("platforms")) {
    const QString target = config.target.isEmpty() ? updater_target() : config.target;
    const Json& platforms = manifest["platforms"];
    if (!platforms.is_object() || !platforms.contains(target.toStdString())) {
      return Error{"the release manifest has no package for " + target.toStdString()};
    }
    entry = platforms[target.toStdString()];
  }
  // Only the url and signature come from the platform's entry; the notes and date below are read
  // from the top of the manifest.
  const auto url = json_text(entry, "url");
  const auto signature = json_text(entry, "signature");
  if (!url || !signature) return Error{"the release manifest's package has no url or signature"};
  if (!is_https(QUrl(*url))) return Error{"the update package must be downloaded over HTTPS"};

  UpdateInfo info;
  info.currentVersion = config.currentVersion;
  info.version = v;
  info.body = json_text(manifest, "notes");
  info.date = json_text(manifest, "pub_date");
  info.url = *url;
  info.signature = signature->toStdString();
  info.rawJson = manifest;
  return std::optional<UpdateInfo>(std::move(info));
}

// Keeps the last part of the URL's path and replaces other characters: "/dl/My App(1).msi" becomes
// "My_App_1_.msi". The extension survives, which matters because the Windows install step chooses
// how to start the package by it.
QString package_file_name(const UpdateInfo& update) {
  QString name = QFileInfo(QUrl(update.url).path()).fileName();
  // Only plain names: never a path that leaves the staging folder.
  static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+");
  for (QChar& c : name) {
    if (!allowed.contains(c)) c = '_';
  }
  // Rejecting a leading dot rules out "." and ".." as well as hidden files.
  if (name.isEmpty() || name.startsWith('.')) name = QStringLiteral("belvarin-") + update.version + QStringLiteral(".pkg");
  return name;
}

}  // namespace

// The result must match a key under the manifest's "platforms", such as "linux-x86_64" or
// "darwin-aarch64", hence the renaming of Qt's architecture names.
QString updater_target() {
  QString arch = QSysInfo::currentCpuArchitecture();
  if (arch == "arm64") arch = "aarch64";
  if (arch == "i386") arch = "i686";
#if defined(Q_OS_WIN)
  return "windows-" + arch;
#elif defined(Q_OS_MACOS)
  return "darwin-" + arch;
#else
  return "linux-" + arch;
#endif
}

// Missing values are not reported here. An empty endpoint is refused by the check, and an empty
// public key by the download.
UpdaterConfig updater_config_from_settings(const Json& settings, const QString& currentVersion,
                                           const fs::path& stagingDir) {
  UpdaterConfig c;
  // Only the first endpoint is used; later entries are ignored.
  if (settings.contains("endpoints") && settings["endpoints"].is_array() && !settings["endpoints"].empty() &&
      settings["endpoints"][0].is_string()) {
    c.endpoint = QString::fromStdString(settings["endpoints"][0].get<std::string>());
  }
  if (auto key = json_text(settings, "pubkey")) c.pubkey = key->toStdString();
  if (settings.contains("windows")) {
    c.windowsInstallMode = json_text(settings["windows"], "installMode").value_or(QStringLiteral("passive"));
  }
  c.currentVersion = currentVersion;
  c.stagingDir = stagingDir;
  return c;
}

Updater::Updater(UpdaterConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), network_(new QNetworkAccessManager(this)) {}

Updater::~Updater() = default;

QNetworkReply* Updater::get(const QString& url) {
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(kTransferTimeoutMs);
  // Redirects are followed, but never from HTTPS down to HTTP, so the scheme check made on the
  // first address holds for the whole chain.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Belvarin/") + config_.currentVersion);
  if (!config_.extraCaCertificates.isEmpty()) {
    // Starting from the default configuration adds the extra certificates to the system's instead
    // of replacing them.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(config_.extraCaCertificates);
    request.setSslConfiguration(ssl);
  }
  return network_->get(request);
}

// A refused endpoint calls back before this returns; otherwise the callback comes later from the
// event loop.
void Updater::check(CheckDone done) {
  if (!is_https(QUrl(config_.endpoint))) {
    done(Error{"the update endpoint must be an HTTPS URL"});
    return;
  }
  QNetworkReply* reply = get(config_.endpoint);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // Aborting still emits finished, so the handler below runs and the caller gets an error. The
    // limit is tested on bytes received, as the announced length may be absent.
    if (received > kMaxManifestBytes) reply->abort();
  });
  // With the updater as context, destroying it drops the connection, and the callback is then not
  // called.
  connect(reply, &QNetworkReply::finished, this, [this, reply, done]() {
    reply->deleteLater();
    if (const std::string err = reply_error(reply); !err.empty()) {
      done(Error{"could not fetch the release manifest: " + err});
      return;
    }
    done(read_manifest(reply->readAll(), config_));
  });
}

void Updater::download(const UpdateInfo& update, ProgressEvent progress, DownloadDone done) {
  // Parsed before any request, so a bad key setting fails without downloading the package.
  const auto key = parse_minisign_public_key(config_.pubkey);
  if (!key) {
    done(Error{key.error()});
    return;
  }
  if (!is_https(QUrl(update.url))) {
    done(Error{"the update package must be downloaded over HTTPS"});
    return;
  }
  QNetworkReply* reply = get(update.url);
  // Shared by the two handlers, which outlive this call. The whole package is held in memory until
  // it has been verified.
  auto buffer = std::make_shared<QByteArray>();
  auto started = std::make_shared<bool>(false);
  // Both handlers call this, and the flag lets only the first call through, so "Started" comes
  // once and before any "Progress", even for an empty body. The length is null when the server
  // sends none.
  auto start = [reply, progress, started]() {
    if (*started) return;
    *started = true;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    progress(Json{{"event", "Started"},
                  {"data", {{"contentLength", length.isValid() ? Json(length.toLongLong()) : Json(nullptr)}}}});
  };
  connect(reply, &QNetworkReply::readyRead, reply, [reply, buffer, progress, start]() {
    // Only a successful answer is the package.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body of an error answer stays unread; the finished handler reports the status.
    if (status < 200 || status >= 300) return;
    start();
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    buffer->append(chunk);
    progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
  });
  // The key and update are captured by value, since the caller's objects may be gone by the time
  // the transfer ends.
  connect(reply, &QNetworkReply::finished, this, [reply, buffer, progress, done, start, key = *key, update]() {
    reply->deleteLater();
    if (const std::string err = reply_error(reply); !err.empty()) {
      done(Error{"could not download the update: " + err});
      return;
    }
    // Picks up bytes not yet taken by the readyRead handler, so the signature is checked over the
    // complete package.
    const QByteArray rest = reply->readAll();
    start();
    if (!rest.isEmpty()) {
      buffer->append(rest);
      progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", rest.size()}}}});
    }
    // Means only that the transfer ended: the signature check follows, and the callback can still
    // report an error.
    progress(Json{{"event", "Finished"}});
    if (auto err = verify_minisign(key, std::string_view(buffer->constData(), static_cast<std::size_t>(buffer->size())),
                                   update.signature)) {
      logging::error(kTarget, "update " + update.version.toStdString() + " refused: " + *err);
      done(Error{*err});
      return;
    }
    done(*buffer);
  });
}

Expected<fs::path> Updater::install(const UpdateInfo& update, const QByteArray& verified) {
#ifdef Q_OS_WIN
  const fs::path folder = fs::path(QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdU16String()) /
                          "belvarin-update";
#else
  const fs::path folder = config_.stagingDir;
#endif
  if (folder.empty()) return Error{"no folder to stage the update in"};
  // Also succeeds when the folder already exists.
  if (!QDir().mkpath(QString::fromStdU16String(folder.u16string()))) return Error{"cannot create the update folder"};
  const fs::path file = folder / package_file_name(update).toStdU16String();
  // Written whole or not at all: a half-written package is never left behind.
  QSaveFile out(QString::fromStdU16String(file.u16string()));
  // The order matters: commit moves the temporary file into place only after a full write, and a
  // failure before that leaves an earlier package of the same name untouched.
  if (!out.open(QIODevice::WriteOnly) || out.write(verified) != verified.size() || !out.commit()) {
    return Error{"cannot write the update package: " + out.errorString().toStdString()};
  }
  logging::info(kTarget, "update " + update.version.toStdString() + " verified and staged at " + file.string());
#ifdef Q_OS_WIN
  const QString path = QString::fromStdU16String(file.u16string());
  const bool passive = config_.windowsInstallMode == QStringLiteral("passive");
  bool started;
  // An .msi is not a program itself and has to be opened through msiexec; other packages are run
  // directly.
  if (path.endsWith(QStringLiteral(".msi"), Qt::CaseInsensitive)) {
    QStringList args{QStringLiteral("/i"), QDir::toNativeSeparators(path)};
    if (passive) args << QStringLiteral("/passive");
    started = QProcess::startDetached(QStringLiteral("msiexec"), args);
  } else {
    started = QProcess::startDetached(path, passive ? QStringList{QStringLiteral("/P")} : QStringList{});
  }
  // Returning here keeps the application running when the installer did not start.
  if (!started) return Error{"cannot start the installer"};
  // The installer replaces the running program.
  QCoreApplication::exit(0);
#endif
  // On Windows this is still reached, because exit only tells the event loop to stop. Elsewhere
  // the package is merely staged, and the caller gets its path.
  return file;
}

}  // namespace belvarin::shell
