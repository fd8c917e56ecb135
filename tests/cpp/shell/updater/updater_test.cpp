// The updater against a local HTTPS server with a certificate that only this
// test trusts: the manifest, a download with its progress events, and the
// signature check that decides whether anything is staged.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>

#include "shell/updater/updater.h"
#include "shell/updater/version.h"

namespace fs = std::filesystem;
using namespace belvarin;
using namespace belvarin::shell;

namespace {

// A file that cannot be opened gives an empty string and no failure of its own, so a wrong fixture
// path shows up only in the checks that use the content.
std::string fixture(const char* name) {
  std::ifstream in(fs::path(BELVARIN_TEST_FIXTURES) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The manifest's signature and the configured public key are whole minisign texts wrapped once
// more in base64.
std::string base64(const std::string& s) { return QByteArray::fromStdString(s).toBase64().toStdString(); }

// Answers GET requests from a fixed table, the body in several writes.
class HttpsServer {
 public:
  // Reads the certificate and key that SetUpTestSuite has written to certDir, so that step must
  // have run first. The key is loaded as elliptic-curve because it is generated on prime256v1.
  explicit HttpsServer(const QString& certDir) {
    QFile cert(certDir + "/cert.pem"), key(certDir + "/key.pem");
    EXPECT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificate);
    ssl.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
    server.setSslConfiguration(ssl);
    // Port 0 lets the system choose a free port, which url() reads back. Parallel runs therefore
    // do not compete for a fixed one.
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this]() {
      while (QTcpSocket* socket = server.nextPendingConnection()) serve(socket);
    });
  }

  // The host must be "localhost" and not an IP address, since that is the only name in the
  // certificate.
  QString url(const QString& path) const { return QStringLiteral("https://localhost:%1%2").arg(server.serverPort()).arg(path); }

  // Maps request paths to bodies. It is read anew for each request, so a test can replace an entry
  // while the server is running.
  std::map<QByteArray, QByteArray> files;
  // Kept public so that config() can hand it to the updater as an additional trusted authority.
  QSslCertificate certificate;

 private:
  void serve(QTcpSocket* socket) {
    // Shared with the handler below, which keeps the bytes received so far and releases them
    // together with the connection.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
      buffer->append(socket->readAll());
      // A request may arrive in several pieces. Nothing is answered until the blank line that ends
      // the headers is there.
      if (!buffer->contains("\r\n\r\n")) return;
      // "GET /pkg.bin HTTP/1.1" split at blanks has the path at index 1. value() gives an empty
      // array if there is none, which ends in the 404 answer.
      const QByteArray path = buffer->split(' ').value(1);
      const auto it = files.find(path);
      if (it == files.end()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      } else {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(it->second.size()) + "\r\n\r\n");
        // Writes at most 16384 bytes at a time. The pieces may be joined or divided on the way, so
        // the tests add up the progress lengths instead of expecting a certain number of events.
        for (qsizetype at = 0; at < it->second.size(); at += 16384) socket->write(it->second.mid(at, 16384));
      }
      // Closes only after the queued writes have gone out, so the body is not cut short.
      socket->disconnectFromHost();
    });
    // Deletion is deferred to the event loop because the socket is still emitting its signal at
    // this point.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

  QSslServer server;
};

// Turns a callback interface into a blocking call: start receives a callback that stores the value
// and ends a local event loop. Network events are handled in that loop, so the server and the
// updater can run in the same thread.
template <class T>
T wait_for(std::function<void(std::function<void(T)>)> start) {
  std::optional<T> out;
  QEventLoop loop;
  // The loop is the timer's context object, so a timer that has not fired is dropped when the loop
  // goes out of scope.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  start([&](T v) {
    out.emplace(std::move(v));
    loop.quit();
  });
  // The callback may already have run inside start. Its quit() then had no effect, and entering
  // the loop would wait the full 20 seconds for nothing.
  if (!out) loop.exec();
  if (!out) throw std::runtime_error("timed out");
  return std::move(*out);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so all its tests share one key and certificate. "-nodes" leaves the
  // key unencrypted, which lets the server load it without a passphrase, and subjectAltName is
  // what the host name check compares.
  static void SetUpTestSuite() {
    certDir = new QTemporaryDir();
    const int rc = QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                                 "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                                                 "subjectAltName=DNS:localhost", "-keyout", certDir->path() + "/key.pem",
                                                 "-out", certDir->path() + "/cert.pem"});
    ASSERT_EQ(rc, 0);
  }
  // Deleting the object also removes the folder with the key and certificate.
  static void TearDownTestSuite() { delete certDir; }

  void SetUp() override {
    // The server must be listening before publish() is called, because the manifest contains its
    // port.
    server = std::make_unique<HttpsServer>(certDir->path());
    package = QByteArray::fromStdString(fixture("package.bin"));
    server->files["/pkg.bin"] = package;
    QByteArray tampered = package;
    // Flips one bit and keeps the length, so the download completes and only the signature can
    // reveal the change. The package must have more than 100 bytes.
    tampered[100] = static_cast<char>(tampered[100] ^ 0x40);
    server->files["/tampered.bin"] = tampered;
    publish("26.10.17", "/pkg.bin");
  }

  // Replaces the manifest. The signature is always the one for package.bin, so a path to other
  // bytes gives an offer that cannot be verified. The entry is stored under updater_target(), the
  // platform this test runs on.
  void publish(const std::string& version, const std::string& path) {
    const Json manifest{{"version", version},
                        {"notes", "## Fixes\n- faster start"},
                        {"pub_date", "2026-10-17T00:00:00Z"},
                        {"platforms",
                         {{updater_target().toStdString(),
                           {{"signature", base64(fixture("package.bin.minisig"))}, {"url", server->url(QString::fromStdString(path)).toStdString()}}}}}};
    server->files["/latest.json"] = QByteArray::fromStdString(manifest.dump());
  }

  UpdaterConfig config(const char* keyFile = "a.pub") {
    UpdaterConfig c;
    c.endpoint = server->url("/latest.json");
    c.pubkey = base64(fixture(keyFile));
    c.currentVersion = "26.10.16-951";
    // The folder is named but not created here, which nothingStaged() depends on.
    c.stagingDir = fs::path(staging.path().toStdString()) / "updates";
    c.extraCaCertificates = {server->certificate};
    return c;
  }

  // The result has two layers: an error if the check failed, otherwise an optional that is empty
  // when no newer version is offered.
  Expected<std::optional<UpdateInfo>> check(Updater& u) {
    return wait_for<Expected<std::optional<UpdateInfo>>>([&](auto done) { u.check(done); });
  }

  // Events are appended in the order in which they are reported, and the final result arrives
  // separately through done.
  Expected<QByteArray> download(Updater& u, const UpdateInfo& info, std::vector<Json>& events) {
    return wait_for<Expected<QByteArray>>(
        [&](auto done) { u.download(info, [&](const Json& e) { events.push_back(e); }, done); });
  }

  // Even an empty "updates" folder counts as staged, so a refused package must not cause it to be
  // created.
  bool nothingStaged() { return !fs::exists(fs::path(staging.path().toStdString()) / "updates"); }

  static inline QTemporaryDir* certDir = nullptr;
  std::unique_ptr<HttpsServer> server;
  // Belongs to the single test object, so each test starts with an empty folder.
  QTemporaryDir staging;
  QByteArray package;
};

}  // namespace

TEST_F(UpdaterTest, ASignedPackageIsDownloadedWithOrderedProgressAndStaged) {
  Updater updater(config());
  auto found = check(updater);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  const UpdateInfo info = **found;
  EXPECT_EQ(info.version, "26.10.17");
  EXPECT_EQ(info.currentVersion, "26.10.16-951");
  EXPECT_EQ(info.body, QStringLiteral("## Fixes\n- faster start"));

  std::vector<Json> events;
  auto bytes = download(updater, info, events);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, package);
  // The least possible sequence is Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  qint64 received = 0;
  // Visits the events between the first and the last. Writing i + 1 < size() avoids subtracting
  // from an unsigned size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<qint64>();
  }
  EXPECT_EQ(received, package.size());

  auto staged = updater.install(info, *bytes);
  ASSERT_TRUE(staged.ok()) << staged.error();
  // The file is named after the last part of the download URL, "/pkg.bin", not after the fixture
  // package.bin.
  EXPECT_EQ(staged->filename(), "pkg.bin");
  std::ifstream in(*staged, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package.toStdString());
}

TEST_F(UpdaterTest, ATamperedPackageOrAnotherKeyIsRefusedAndNothingStaged) {
  publish("26.10.17", "/tampered.bin");
  {
    Updater updater(config());
    auto found = check(updater);
    ASSERT_TRUE(found.ok() && found->has_value());
    std::vector<Json> events;
    auto bytes = download(updater, **found, events);
    // Verification is part of download(), so the caller never receives the bytes and has nothing
    // to pass to install().
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().find("signature verification failed"), std::string::npos) << bytes.error();
  }
  publish("26.10.17", "/pkg.bin");
  {
    // Manifest, package and signature now belong together and only the configured key is wrong,
    // which has its own message.
    Updater updater(config("b.pub"));
    auto found = check(updater);
    ASSERT_TRUE(found.ok() && found->has_value());
    std::vector<Json> events;
    auto bytes = download(updater, **found, events);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "the signature was made with another key than the update public key");
  }
  EXPECT_TRUE(nothingStaged());
}

TEST_F(UpdaterTest, OffersOnlyNewerReleasesOverHttps) {
  struct Case {
    const char* version;
    bool offered;
  };
  // The running version is 26.10.16-951. The same version and 950 are not newer, 952 is, and plain
  // 26.10.16 is too, because a release ranks above its own pre-releases. A leading "v" is
  // accepted.
  for (const Case& c : {Case{"26.10.16-951", false}, Case{"26.10.15", false}, Case{"26.10.16-950", false},
                        Case{"26.10.16", true}, Case{"v26.10.16-952", true}, Case{"27.0.0", true}}) {
    publish(c.version, "/pkg.bin");
    Updater updater(config());
    auto found = check(updater);
    ASSERT_TRUE(found.ok()) << c.version << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
  }
  UpdaterConfig plain = config();
  // Only the scheme changes. The exact message shows that the URL was refused for it, and not
  // because a plain request to a TLS port failed.
  plain.endpoint.replace("https://", "http://");
  Updater insecure(plain);
  EXPECT_EQ(check(insecure).error(), "the update endpoint must be an HTTPS URL");
  // Without the test's certificate authority the server is not trusted.
  UpdaterConfig untrusted = config();
  untrusted.extraCaCertificates.clear();
  Updater strict(untrusted);
  EXPECT_FALSE(check(strict).ok());
}

TEST(SemVer, PrecedenceOfTheProductVersion) {
  const auto v = parse_semver("26.10.16-951");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 26u);
  EXPECT_EQ(v->pre, std::vector<std::string>{"951"});
  // Numeric identifiers compare as numbers, so 2 is below 10 although "10" sorts first as text,
  // and they rank below words. With an equal start the shorter list is lower, and anything after
  // "+" is ignored.
  EXPECT_GT(compare_precedence(*v, *parse_semver("26.10.15")), 0);
  EXPECT_LT(compare_precedence(*v, *parse_semver("26.10.16")), 0);
  EXPECT_LT(compare_precedence(*parse_semver("1.0.0-alpha"), *parse_semver("1.0.0-alpha.1")), 0);
  EXPECT_LT(compare_precedence(*parse_semver("1.0.0-2"), *parse_semver("1.0.0-10")), 0);
  EXPECT_LT(compare_precedence(*parse_semver("1.0.0-10"), *parse_semver("1.0.0-a")), 0);
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+b1"), *parse_semver("1.0.0+b2")), 0);
  // In order: a missing part, a leading zero, an empty pre-release, a leading zero in a numeric
  // pre-release, a part that is no number, and one part too many.
  for (const char* bad : {"26.10", "26.10.016", "26.10.16-", "26.10.16-01", "x.1.2", "1.2.3.4"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}
