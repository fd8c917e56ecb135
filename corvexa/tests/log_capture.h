/*
 * Replaces Qt's process-wide message handler on construction and restores the previous one on
 * destruction. Messages may come from several threads, so one static mutex guards both the stored
 * lines and the current() pointer. That pointer holds a single capture, so use one at a time.
 */
#pragma once
// Captures the library's log lines ("category|LEVEL|message") while alive.
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace corvexa::test {

class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lk(mutex());
    current() = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    std::lock_guard lk(mutex());
    current() = nullptr;
  }
  std::vector<std::string> lines(const std::string& category) {
    std::lock_guard lk(mutex());
    std::vector<std::string> out;
    // The `|` in the prefix keeps a category from matching a longer one that starts with the same
    // text.
    for (const auto& l : lines_)
      if (l.rfind(category + "|", 0) == 0) out.push_back(l.substr(category.size() + 1));
    return out;
  }

 private:
  static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const char* level = type == QtInfoMsg ? "INFO" : type == QtWarningMsg ? "WARN" : type == QtCriticalMsg ? "ERROR" : "DEBUG";
    std::lock_guard lk(mutex());
    // A message still on its way while the capture ends finds null here and is dropped.
    if (current())
      current()->lines_.push_back(std::string(ctx.category ? ctx.category : "") + "|" + level + "|" + msg.toStdString());
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& current() {
    static LogCapture* c = nullptr;
    return c;
  }
  QtMessageHandler previous_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace corvexa::test
