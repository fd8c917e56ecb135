// The floor for the whole-app benchmarks: the least a QtWebEngine program
// needs to do the same job. One window, one page served from a custom scheme,
// a QWebChannel object with the same bridge shape as the application's
// (invoke/answered, batched events reported taken), and, when given a
// pseudo-terminal, its lines cut at LF and delivered as `transport_data`
// records with the same keys. Nothing else: no stores, no framework.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QFile>

#include <deque>

namespace {

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head>
<body><div id="app">floor</div></body></html>)HTML";

// The page's half of the bridge. Calls made before the channel is up wait in `queue` and run once
// `bridge` is set. Each invoke() stores its promise under a fresh id, and the answer with that id
// settles it. A batch is acknowledged with eventsTaken() only after its events have been
// dispatched; a handler that throws is caught, so it cannot hold back the acknowledgement.
const char* kBridge = R"JS(
(function () {
  var pending = new Map(), listeners = new Map(), nextId = 1, bridge = null, queue = [];
  function withBridge(fn) { if (bridge) fn(bridge); else queue.push(fn); }
  function dispatch(name, payload) {
    var hs = listeners.get(name); if (!hs) return;
    Array.from(hs).forEach(function (h) { try { h(payload); } catch (e) { console.error(e); } });
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.floorIpc;
    bridge.answered.connect(function (id, ok, json) {
      var p = pending.get(id); if (!p) return; pending.delete(id);
      var v = json === '' ? null : JSON.parse(json); if (ok) p.resolve(v); else p.reject(v);
    });
    bridge.eventsRaised.connect(function (seq, json) {
      var list = JSON.parse(json);
      for (var i = 0; i < list.length; i++) dispatch(String(list[i][0]), list[i][1]);
      bridge.eventsTaken(seq);
    });
    queue.splice(0).forEach(function (fn) { fn(bridge); });
  });
  window.__BELVARIN_IPC__ = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++; pending.set(id, { resolve: resolve, reject: reject });
        var text = JSON.stringify(args === undefined ? {} : args);
        withBridge(function (b) { b.invoke(id, String(cmd), text); });
      });
    },
    listen: function (name, h) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(h);
      return Promise.resolve(function () { listeners.get(name).delete(h); });
    }
  };
})();
)JS";

// Answers every request on the scheme with the same page, whatever its path.
class Scheme : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    // The job is the buffer's parent: the reply is read from the buffer after this method returns,
    // so the buffer must live as long as the job.
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(kPage));
    job->reply("text/html", buf);
  }
};

// Carries terminal bytes to the page with flow control. readSome() cuts them into lines and queues
// one JSON text per line; flush() sends the queue in batches; the page's eventsTaken() frees a
// place and calls flush() again. When the page falls behind, the queue grows until the notifier is
// switched off.
class Bridge : public QObject {
  Q_OBJECT
 public:
  // With a negative descriptor no notifier is made, and the object only answers invoke() calls.
  explicit Bridge(int fd) : fd_(fd) {
    if (fd_ >= 0) {
      notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this]() { readSome(); });
    }
  }

 public slots:
  void invoke(int id, const QString& cmd, const QString&) {
    // The answer is JSON text, since the page runs it through JSON.parse: hence the quotes inside
    // the string for get_platform. Every other command gets null, and none is refused.
    emit answered(id, true, cmd == QLatin1String("get_platform") ? QStringLiteral("\"windows\"") : QStringLiteral("null"));
  }
  void eventsTaken(int) {
    if (inFlight_ > 0) --inFlight_;
    flush();
  }

 signals:
  void answered(int id, bool ok, const QString& json);
  void eventsRaised(int seq, const QString& json);

 private:
  void readSome() {
    char buf[5120];
    // One read per activation is enough: the notifier fires again while bytes remain. On the
    // non-blocking descriptor an empty terminal returns -1, which leaves the state unchanged.
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    line_.append(buf, static_cast<qsizetype>(n));
    qsizetype start = 0;
    for (;;) {
      const qsizetype end = line_.indexOf('\n', start);
      // An unfinished line stays in `line_` for the next read. From "ab\ncd" the loop takes
      // "ab\n", moves `start` to 3 and leaves "cd".
      if (end < 0) break;
      const QByteArray piece = line_.mid(start, end - start + 1);
      start = end + 1;
      QJsonObject rec{{"source", 0},
                      {"time_ms", QDateTime::currentMSecsSinceEpoch()},
                      {"segments", QJsonArray{QJsonObject{{"text", QString::fromUtf8(piece)}, {"start", 0}, {"end", piece.size()}}}},
                      {"hex", QString::fromLatin1(piece.toHex().toUpper())},
                      {"id", ++rxId_},
                      {"time_diff_ms", QJsonValue::Null},
                      {"direction", "rx"}};
      // Serialised here as a [name, payload] pair, the shape the page's dispatch loop indexes, so
      // flush() only has to join texts with commas.
      queue_.push_back(QStringLiteral("[\"transport_data\",") +
                       QString::fromUtf8(QJsonDocument(rec).toJson(QJsonDocument::Compact)) + QLatin1Char(']'));
    }
    // Consumed bytes are removed once after the loop, not per line, which avoids shifting the rest
    // of the buffer for every line.
    line_.remove(0, start);
    // The same bound as the application: past it, reading stops and the
    // terminal holds the writer back.
    if (queue_.size() >= 4096) notifier_->setEnabled(false);
    flush();
  }
  // Sends at most 256 records per batch and leaves at most two batches unacknowledged. With 600
  // records queued and nothing in flight, two batches of 256 go out and 88 records wait for the
  // next eventsTaken().
  void flush() {
    while (inFlight_ < 2 && !queue_.empty()) {
      QString batch = QStringLiteral("[");
      for (int i = 0; i < 256 && !queue_.empty(); ++i) {
        if (i) batch += QLatin1Char(',');
        batch += queue_.front();
        queue_.pop_front();
      }
      batch += QLatin1Char(']');
      // Counted before the signal is emitted, so an acknowledgement always finds its batch in the
      // count.
      ++inFlight_;
      emit eventsRaised(++seq_, batch);
    }
    // Reading resumes as soon as the queue is below the bound. The test for null covers a run
    // without a terminal.
    if (notifier_ && queue_.size() < 4096) notifier_->setEnabled(true);
  }

  int fd_;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray line_;
  std::deque<QString> queue_;
  int inFlight_ = 0;
  int seq_ = 0;
  int rxId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Qt WebEngine requires custom schemes to be registered before the application object is
  // created, so this block must stay ahead of QApplication.
  QWebEngineUrlScheme scheme("floor");
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  QWebEngineUrlScheme::registerScheme(scheme);
  QApplication app(argc, argv);
  // Without an argument the descriptor is -1, and the page runs with no terminal data.
  const int fd = argc > 1 ? ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;

  auto* profile = new QWebEngineProfile(&app);
  // The profile does not take ownership of the handler, so the application is made its parent.
  profile->installUrlSchemeHandler("floor", new Scheme(&app));
  QFile channelJs(":/qtwebchannel/qwebchannel.js");
  channelJs.open(QIODevice::ReadOnly);
  // The bridge script uses the QWebChannel class that the channel script defines, so both are
  // needed. They run at document creation and in the main world, where page code can see the
  // `window` object they fill.
  for (const auto& [name, code] : {std::pair{QStringLiteral("channel"), QString::fromUtf8(channelJs.readAll())},
                                   std::pair{QStringLiteral("bridge"), QString::fromUtf8(kBridge)}}) {
    QWebEngineScript s;
    s.setName(name);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setSourceCode(code);
    profile->scripts()->insert(s);
  }
  QWebEngineView view;
  auto* page = new QWebEnginePage(profile, &view);
  view.setPage(page);
  auto* channel = new QWebChannel(page);
  Bridge bridge(fd);
  // The name must equal the one the bridge script looks up in `channel.objects`. Registration and
  // setWebChannel() come before the load, so the object is there when the script connects.
  channel->registerObject("floorIpc", &bridge);
  page->setWebChannel(channel);
  view.setWindowTitle("floor");
  view.resize(1200, 800);
  // Shown once its page has loaded, as the application shows its window
  // after the page's handshake.
  QObject::connect(page, &QWebEnginePage::loadFinished, &view, [&view](bool) { view.show(); });
  page->load(QUrl("floor://localhost/"));
  return app.exec();
}

#include "floor.moc"
