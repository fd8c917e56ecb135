#pragma once
// Runs page-library scripts in a window's page and collects their answers,
// waiting for promises and for a page that is still loading. The answers of
// QWebEnginePage::runJavaScript arrive later on the event loop; nothing here
// blocks it, and no exception leaves these callbacks: whatever the page
// answers becomes a result or a WebDriver error.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "shell/webdriver/page_answer.h"

namespace belvarin::shell {
class ShellWindow;
}

namespace belvarin::shell::webdriver {

// Qt timers take int milliseconds; WebDriver time-outs go up to 2^53 - 1.
int timer_ms(qint64 ms);

// Runs `fn` on `context`'s thread once `ms` have passed, never earlier: a
// client that set a time-out counts on getting no answer before it is over
// (a coarse Qt timer may fire up to 5 % early, and long ones are coarse).
void after_at_least(qint64 ms, QObject* context, std::function<void()> fn);

// The window is closed or closing. A page answers its pending scripts while
// it is destroyed, when the window's QPointer is still set: whatever runs
// then must not reach for the window's page (the view would make a new one).
bool window_gone(const QPointer<ShellWindow>& w);

class PageRunner {
 public:
  // Callbacks run with `context`; none runs after it is gone.
  explicit PageRunner(QObject* context) : context_(context) {}

  // `then(true)` once the window's page has loaded (at once when it is not
  // loading), `then(false)` after `timeoutMs`.
  void when_loaded(QPointer<ShellWindow> w, qint64 timeoutMs, std::function<void(bool)> then);

  // Runs `script` (one of page_script.h) and answers exactly once: its result,
  // the settled promise it started, or `onTimeout` after `timeoutMs` (none:
  // no limit).
  void run(QPointer<ShellWindow> w, const QString& script, std::optional<qint64> timeoutMs, Failure onTimeout,
           std::function<void(PageResult)> done);

  static PageAnswer read_answer(const QVariant& answer);

 private:
  void poll(QPointer<ShellWindow> w, const QString& job, int delayMs, std::shared_ptr<bool> finished,
            std::function<void(PageResult)> finish);

  QPointer<QObject> context_;
};

// Runs `fn`, turning anything it throws into `onError(what)`: for code called
// back by Qt, where an exception would end the program.
void guarded(const std::function<void()>& fn, const std::function<void(const std::string&)>& onError);

}  // namespace belvarin::shell::webdriver
