#pragma once
// The self-updater: a static release manifest over HTTPS, the package
// downloaded with progress and verified against the configured minisign key
// before anything is installed. On Windows the installer then runs in its
// passive mode and the application ends; elsewhere the verified package is
// staged in the application's local data folder and never run.
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/json.h"
#include "core/result.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace belvarin::shell {

struct UpdaterConfig {
  QString endpoint;            // the release manifest; must be https
  std::string pubkey;          // base64 of a minisign public-key file
  QString windowsInstallMode;  // "passive"
  QString currentVersion;
  QString target;              // the manifest's platform key; empty: this system's
  std::filesystem::path stagingDir;
  // Certificate authorities trusted besides the system's (a test server's).
  QList<QSslCertificate> extraCaCertificates;
};

// The "updater" settings of the application configuration.
UpdaterConfig updater_config_from_settings(const Json& settings, const QString& currentVersion,
                                           const std::filesystem::path& stagingDir);

struct UpdateInfo {
  QString currentVersion;
  QString version;
  std::optional<QString> body;
  std::optional<QString> date;
  QString url;
  std::string signature;
  Json rawJson;
};

class Updater : public QObject {
  Q_OBJECT
 public:
  using CheckDone = std::function<void(Expected<std::optional<UpdateInfo>>)>;
  // {"event": "Started", "data": {"contentLength": n | null}}, then
  // {"event": "Progress", "data": {"chunkLength": n}} ..., then {"event": "Finished"}.
  using ProgressEvent = std::function<void(const Json& message)>;
  using DownloadDone = std::function<void(Expected<QByteArray>)>;

  explicit Updater(UpdaterConfig config, QObject* parent = nullptr);
  ~Updater() override;

  // An update when the manifest offers a version above the running one.
  void check(CheckDone done);
  // The verified package; a package that does not verify is an error.
  void download(const UpdateInfo& update, ProgressEvent progress, DownloadDone done);
  // `verified` must come from download(). Answers where it was staged.
  Expected<std::filesystem::path> install(const UpdateInfo& update, const QByteArray& verified);

  const UpdaterConfig& config() const { return config_; }

 private:
  QNetworkReply* get(const QString& url);

  UpdaterConfig config_;
  QNetworkAccessManager* network_;
};

// This system's platform key in a release manifest, such as "windows-x86_64".
QString updater_target();

}  // namespace belvarin::shell
