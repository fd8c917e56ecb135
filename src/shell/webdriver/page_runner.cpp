#include "shell/webdriver/page_runner.h"

#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <climits>

#include "shell/shell_window.h"
#include "shell/webdriver/page_script.h"

namespace belvarin::shell::webdriver {
namespace {

// The page cannot call us back, so a pending promise is polled: quickly at
// first, since most settle within milliseconds, then at a gentle pace.
constexpr int kFirstPollMs = 2;
constexpr int kMaxPollMs = 50;

bool pending(const PageResult& r) { return r.ok && r.value.is_object() && r.value.contains("pending"); }

}  // namespace

int timer_ms(qint64 ms) { return static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)); }

PageResult PageRunner::read_answer(const QVariant& answer) {
  if (answer.typeId() != QMetaType::QString) {
    return {false, {}, {"javascript error", "the page gave no answer", ""}, true};
  }
  try {
    Json parsed = Json::parse(answer.toString().toStdString());
    if (parsed.contains("value")) return {true, parsed["value"], {}};
    if (parsed.contains("pending")) return {true, Json{{"pending", parsed["pending"]}}, {}};
    return {false,
            {},
            {parsed.value("error", "unknown error"), parsed.value("message", ""), parsed.value("stacktrace", "")}};
  } catch (const std::exception& e) {
    return {false, {}, {"javascript error", std::string("the page's answer could not be read: ") + e.what(), ""}};
  }
}

void PageRunner::when_loaded(QPointer<ShellWindow> w, qint64 timeoutMs, std::function<void(bool)> then) {
  if (!w || !w->page()->isLoading()) return then(true);
  auto fired = std::make_shared<bool>(false);
  auto connection = std::make_shared<QMetaObject::Connection>();
  auto finish = [fired, connection, then](bool ok) {
    if (*fired) return;
    *fired = true;
    QObject::disconnect(*connection);
    then(ok);
  };
  *connection = QObject::connect(w->page(), &QWebEnginePage::loadFinished, context_, [finish]() { finish(true); });
  QTimer::singleShot(timer_ms(timeoutMs), context_, [finish]() { finish(false); });
}

void PageRunner::run(QPointer<ShellWindow> w, const QString& script, std::optional<qint64> timeoutMs, Failure onTimeout,
                     std::function<void(PageResult)> done) {
  auto finished = std::make_shared<bool>(false);
  auto job = std::make_shared<QString>();
  auto finish = [finished, done](PageResult r) {
    if (*finished) return;
    *finished = true;
    done(std::move(r));
  };
  if (!w) return finish({false, {}, {"no such window", "the window has been closed", ""}});
  if (timeoutMs) {
    QTimer::singleShot(timer_ms(*timeoutMs), context_, [finish, onTimeout, w, job]() {
      if (w && !job->isEmpty()) w->page()->runJavaScript(drop_script(*job));
      finish({false, {}, onTimeout});
    });
  }
  QPointer<QObject> context = context_;
  w->page()->runJavaScript(script, 0, [this, context, w, finished, job, finish](const QVariant& answer) {
    if (!context || *finished) return;
    PageResult r = read_answer(answer);
    if (!pending(r)) return finish(std::move(r));
    *job = QString::fromStdString(r.value["pending"].get<std::string>());
    poll(w, *job, kFirstPollMs, finished, finish);
  });
}

void PageRunner::poll(QPointer<ShellWindow> w, const QString& job, int delayMs, std::shared_ptr<bool> finished,
                      std::function<void(PageResult)> finish) {
  QPointer<QObject> context = context_;
  QTimer::singleShot(delayMs, context_, [this, context, w, job, delayMs, finished, finish]() {
    if (*finished) return;
    if (!w) return finish({false, {}, {"no such window", "the window closed while the script was running", ""}});
    w->page()->runJavaScript(poll_script(job), 0,
                             [this, context, w, job, delayMs, finished, finish](const QVariant& answer) {
                               if (!context || *finished) return;
                               PageResult r = read_answer(answer);
                               if (!pending(r)) return finish(std::move(r));
                               poll(w, job, std::min(delayMs * 2, kMaxPollMs), finished, finish);
                             });
  });
}

}  // namespace belvarin::shell::webdriver
