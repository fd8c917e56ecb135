/*
 * Runs scripts in a window's page and brings each answer back through a callback on the event
 * loop. run() starts a script and its time limit together; an answer that names a pending job goes
 * on to poll(), which asks again until the promise has settled. The timer, the script's answer and
 * the polls share one `finished` flag, so the first to arrive decides and the others fall silent.
 * Callbacks go through guarded() to keep their exceptions out of Qt.
 */
#include "shell/webdriver/page_runner.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <climits>

#include "core/log.h"
#include "shell/shell_window.h"
#include "shell/webdriver/page_script.h"

namespace belvarin::shell::webdriver {
namespace {

constexpr const char* kTarget = "app_lib::webdriver";

// The page cannot call us back, so a pending promise is polled: quickly at
// first, since most settle within milliseconds, then at a gentle pace.
constexpr int kFirstPollMs = 2;
constexpr int kMaxPollMs = 50;

}  // namespace

// INT_MAX milliseconds are about 24.8 days; a longer wait is cut here and at_deadline() arms a new
// timer for the rest.
int timer_ms(qint64 ms) { return static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)); }

namespace {
void at_deadline(QDeadlineTimer deadline, QPointer<QObject> context, std::function<void()> fn) {
  if (!context) return;
  const qint64 leftNs = deadline.remainingTimeNSecs();
  if (leftNs <= 0) return fn();
  // Rounded up, since rounding down would wake too early: 1,500,000 ns left give 2 ms, not 1.
  const qint64 leftMs = (leftNs + 999'999) / 1'000'000;
  QTimer::singleShot(timer_ms(leftMs), Qt::PreciseTimer, context, [deadline, context, fn = std::move(fn)]() mutable {
    // Looks at the deadline again instead of trusting the timer, which may have been cut short by
    // timer_ms() or have fired early.
    at_deadline(deadline, context, std::move(fn));
  });
}
}  // namespace

void after_at_least(qint64 ms, QObject* context, std::function<void()> fn) {
  at_deadline(QDeadlineTimer(std::max<qint64>(ms, 0), Qt::PreciseTimer), context, std::move(fn));
}

bool window_gone(const QPointer<ShellWindow>& w) { return !w || w->closing(); }

namespace {
const PageResult kClosedWhileRunning{
    false, {}, std::nullopt, {"no such window", "the window closed while the script was running", ""}};
}  // namespace

// Not even a failing `onError` gets out: the second exception is logged and dropped.
void guarded(const std::function<void()>& fn, const std::function<void(const std::string&)>& onError) {
  std::string what;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  logging::error(kTarget, "automation callback failed: " + what);
  try {
    onError(what);
  } catch (...) {
    logging::error(kTarget, "automation callback failed again while reporting its failure");
  }
}

PageAnswer PageRunner::read_answer(const QVariant& answer) {
  if (answer.typeId() != QMetaType::QString) {
    // Sets `silent`, by which the caller tells a script that gave no text from one that reported
    // an error itself.
    return {{false, {}, std::nullopt, {"javascript error", "the page gave no answer", ""}, true}, std::nullopt};
  }
  return read_page_answer(answer.toString().toStdString());
}

void PageRunner::when_loaded(QPointer<ShellWindow> w, qint64 timeoutMs, std::function<void(bool)> then) {
  // A window that is gone also answers true, so `then` must check window_gone() before it touches
  // the page.
  if (window_gone(w) || !w->page()->isLoading()) return then(true);
  auto fired = std::make_shared<bool>(false);
  auto connection = std::make_shared<QMetaObject::Connection>();
  // Shared by the signal and the timer; the flag is set before `then` runs, so a nested event
  // cannot call it twice.
  auto finish = [fired, connection, then](bool ok) {
    if (*fired) return;
    *fired = true;
    QObject::disconnect(*connection);
    guarded([&] { then(ok); }, [](const std::string&) {});
  };
  *connection = QObject::connect(w->page(), &QWebEnginePage::loadFinished, context_, [finish]() { finish(true); });
  after_at_least(timeoutMs, context_, [finish]() { finish(false); });
}

void PageRunner::run(QPointer<ShellWindow> w, const QString& script, std::optional<qint64> timeoutMs, Failure onTimeout,
                     std::function<void(PageResult)> done) {
  // Both live on the heap because the timer and the page's callbacks outlast this call. `job`
  // stays empty until the page names a pending promise.
  auto finished = std::make_shared<bool>(false);
  auto job = std::make_shared<QString>();
  auto finish = [finished, done](PageResult r) {
    if (*finished) return;
    *finished = true;
    // A caller failing while it answers must not take the event loop with it;
    // the answer it could not give is given as an error instead.
    guarded([&] { done(r); },
            [&](const std::string& what) {
              done(PageResult{false, {}, std::nullopt, {"unknown error", "the answer could not be given: " + what, ""}});
            });
  };
  if (window_gone(w)) return finish({false, {}, std::nullopt, {"no such window", "the window has been closed", ""}});
  if (timeoutMs) {
    after_at_least(*timeoutMs, context_, [finish, onTimeout, w, job]() {
      // Tells the page to forget a promise nobody will collect any more.
      if (!window_gone(w) && !job->isEmpty()) w->page()->runJavaScript(drop_script(*job));
      finish({false, {}, std::nullopt, onTimeout});
    });
  }
  QPointer<QObject> context = context_;
  w->page()->runJavaScript(script, 0, [this, context, w, finished, job, finish](const QVariant& answer) {
    // After a time-out the late answer is dropped here, before anything is polled.
    if (!context || *finished) return;
    // An answer given by a page on its way out carries nothing.
    if (window_gone(w)) return finish(kClosedWhileRunning);
    PageAnswer a = read_answer(answer);
    if (!a.pendingJob) return finish(std::move(a.result));
    *job = QString::fromStdString(*a.pendingJob);
    poll(w, *job, kFirstPollMs, finished, finish);
  });
}

void PageRunner::poll(QPointer<ShellWindow> w, const QString& job, int delayMs, std::shared_ptr<bool> finished,
                      std::function<void(PageResult)> finish) {
  QPointer<QObject> context = context_;
  QTimer::singleShot(delayMs, context_, [this, context, w, job, delayMs, finished, finish]() {
    if (*finished) return;
    if (window_gone(w)) return finish(kClosedWhileRunning);
    w->page()->runJavaScript(poll_script(job), 0,
                             [this, context, w, job, delayMs, finished, finish](const QVariant& answer) {
                               if (!context || *finished) return;
                               if (window_gone(w)) return finish(kClosedWhileRunning);
                               PageAnswer a = read_answer(answer);
                               if (!a.pendingJob) return finish(std::move(a.result));
                               // The pauses grow as 2, 4, 8, 16, 32 and then stay at 50 ms. The
                               // next one is set only after the page has answered, so polls of one
                               // job do not overlap.
                               poll(w, job, std::min(delayMs * 2, kMaxPollMs), finished, finish);
                             });
  });
}

}  // namespace belvarin::shell::webdriver
