#pragma once
// Log targets of the library. The application routes Qt's categories into its
// daily log with the category name as the target; info is Info, warning is
// Warn and critical is Error there.
#include <QLoggingCategory>

#include <string>

namespace corvexa {

const QLoggingCategory& log_manager();  // "corvexa::transport::manager"
const QLoggingCategory& log_serial();   // "corvexa::serial"

enum class LogLevel { Info, Warn, Error };
void log_line(const QLoggingCategory& category, LogLevel level, const std::string& message);
// A line of the connect story ("TransportManager: " + message on the manager's
// target). The link kinds' openers write theirs with it too, so one connect
// reads as one sequence in the log whichever kind it opens.
void log_connect(LogLevel level, const std::string& message);

}  // namespace corvexa
