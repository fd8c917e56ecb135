/*
 * Sends each Modbus tool line to the application log, then to an optional observer, which runs
 * under the non-recursive mutex guarding its replacement and so must not call either function
 * here.
 */
#include "tools/modbus/log.h"

#include <mutex>

#include "core/log.h"

namespace belvarin::tools::modbus {
namespace {
std::mutex g_mutex;
LogObserver& observer() {
  static LogObserver o;
  return o;
}
}  // namespace

void log_line(LogLevel level, const char* target, std::string_view message) {
  if (level == LogLevel::Error) {
    logging::error(target, message);
  } else {
    logging::info(target, message);
  }
  std::lock_guard lock(g_mutex);
  if (observer()) observer()(level, target, std::string(message));
}

void set_log_observer(LogObserver o) {
  std::lock_guard lock(g_mutex);
  observer() = std::move(o);
}

}  // namespace belvarin::tools::modbus
