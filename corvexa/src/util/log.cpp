/*
 * Defines the two logging categories and writes each line through Qt's message logger at the level
 * asked for, if the category has that level enabled.
 */
#include "util/log.h"

namespace corvexa {

// QtInfoMsg is the lowest level enabled by default, so debug output stays off unless logging rules
// turn it on.
Q_LOGGING_CATEGORY(lcManager, "corvexa::transport::manager", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSerial, "corvexa::serial", QtInfoMsg)

const QLoggingCategory& log_manager() { return lcManager(); }
const QLoggingCategory& log_serial() { return lcSerial(); }

void log_line(const QLoggingCategory& category, LogLevel level, const std::string& message) {
  const QString text = QString::fromStdString(message);
  switch (level) {
    case LogLevel::Info:
      // noquote() matters: QDebug would otherwise put the QString in quotes and escape its special
      // characters.
      if (category.isInfoEnabled()) QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << text;
      break;
    case LogLevel::Warn:
      if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning().noquote() << text;
      break;
    case LogLevel::Error:
      if (category.isCriticalEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).critical().noquote() << text;
      break;
  }
}

void log_connect(LogLevel level, const std::string& message) {
  log_line(log_manager(), level, "TransportManager: " + message);
}

}  // namespace corvexa
