#pragma once
// Log lines of the Modbus tools. They go to the application log; a test may
// also watch them (the servers' error lines are part of what a user sees).
#include <functional>
#include <string>
#include <string_view>

namespace belvarin::tools::modbus {

inline constexpr const char* kTcpLogTarget = "app_lib::tools::modbus_tcp";
inline constexpr const char* kRtuLogTarget = "app_lib::tools::modbus_rtu";

enum class LogLevel { Error, Info };

void log_line(LogLevel level, const char* target, std::string_view message);

using LogObserver = std::function<void(LogLevel, const std::string& target, const std::string& message)>;
// Replaces the observer; an empty function removes it.
void set_log_observer(LogObserver observer);

}  // namespace belvarin::tools::modbus
