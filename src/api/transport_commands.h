#pragma once
// The transport and serial commands: connect, send, disconnect, status,
// connection info, the port list and serial auto-detection. Serial I/O
// outside production mode goes through the safe start-up gate first.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/command_registry.h"
#include "api/read_loop.h"
#include "probe/auto_detect.h"

namespace belvarin::api {

// Once a page has listed the ports, a thread of its own lists them again every
// second and reports a changed list as `serial_ports_changed` (the list). A
// page that asked the shell every second instead kept the web engine busy
// around the clock for a list that almost never changes.
class PortWatch {
 public:
  PortWatch(std::function<std::vector<std::string>()> list, std::chrono::milliseconds period);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;
  // Starts watching (once) from `listed`, the list the page was just given.
  void start(AppHandle& app, std::vector<std::string> listed);
  // Ends the thread; nothing reports afterwards.
  void stop();

 private:
  void run(AppHandle* app, std::vector<std::string> last);
  std::function<std::vector<std::string>()> list_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

inline constexpr const char* kSerialPortsChangedEvent = "serial_ports_changed";

// The pause a device protocol asks for between a reply and the next request, kept on this side
// of the channel: a frame handed over with a quiet time leaves once that long has passed since
// the link last received bytes (counted when the frame is taken up), so neither the page's
// timers nor the channel's hops add to the pause. A frame held under an id can be dropped by it,
// before or during its wait: a request queue that is cleared sends nothing more.
class QuietHold {
 public:
  static constexpr std::chrono::milliseconds kMaxQuiet{1000};
  static constexpr std::size_t kMaxIdBytes = 64;
  // False when the frame was dropped (now or while it waited); true once it may leave.
  bool wait(const std::string& id, std::chrono::milliseconds quiet,
            std::optional<std::chrono::steady_clock::time_point> lastReceived);
  void drop(const std::string& id);

 private:
  bool droppedLocked(const std::string& id) const;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Only the latest few: a held frame is dropped within its own short wait or not at all.
  std::deque<std::string> dropped_;
};

struct TransportServices {
  explicit TransportServices(corvexa::TransportManager& m) : manager(m), loops(m) {}
  corvexa::TransportManager& manager;
  ReadLoops loops;
  // The auto-detection reports through whichever application handle started
  // the latest session.
  std::atomic<AppHandle*> detectApp{nullptr};
  std::unique_ptr<corvexa::SerialAutoDetect> autoDetect;
  // The system's serial ports; tests put a stand-in here.
  std::function<std::vector<std::string>()> listPorts;
  std::unique_ptr<PortWatch> portWatch;
  QuietHold holds;
};

// The services stay alive for the process (the read loops' callbacks and the
// auto-detection session refer to them).
std::shared_ptr<TransportServices> make_transport_services(corvexa::TransportManager& manager);
void register_transport_commands(CommandRegistry& registry, std::shared_ptr<TransportServices> services);

// The application is ending: supersedes a running auto-detection and waits
// until its threads have closed their ports, then closes every link (each
// close is bounded by the manager's close time-out). Nothing reports through
// the application handle afterwards.
void stop_transport_services(TransportServices& services);

// "Invalid hex: …" decoding of `transport_send`: spaces removed, pairs of digits.
Expected<QByteArray> decode_send_hex(const std::string& text);

// Record readers of the transport records for the dispatcher's argument checks.
void register_transport_record_readers();

}  // namespace belvarin::api
