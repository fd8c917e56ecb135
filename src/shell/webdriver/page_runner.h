#pragma once
// Runs page-library scripts in a window's page and collects their answers,
// waiting for promises and for a page that is still loading. The answers of
// QWebEnginePage::runJavaScript arrive later on the event loop; nothing here
// blocks it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace belvarin::shell {
class ShellWindow;
}

namespace belvarin::shell::webdriver {

// A WebDriver error: its code ("no such element") and its message.
struct Failure {
  std::string error;
  std::string message;
  std::string stacktrace;
};

struct PageResult {
  bool ok = false;
  Json value;
  Failure failure;
  bool silent = false;  // the script gave no result at all: it did not compile, or the page went away
};

// Qt timers take int milliseconds; WebDriver time-outs go up to 2^53 - 1.
int timer_ms(qint64 ms);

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

  static PageResult read_answer(const QVariant& answer);

 private:
  void poll(QPointer<ShellWindow> w, const QString& job, int delayMs, std::shared_ptr<bool> finished,
            std::function<void(PageResult)> finish);

  QPointer<QObject> context_;
};

}  // namespace belvarin::shell::webdriver
