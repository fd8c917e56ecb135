#pragma once
// The transport and serial commands: connect, send, disconnect, status,
// connection info, the port list and serial auto-detection. Serial I/O
// outside production mode goes through the safe start-up gate first.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/command_registry.h"
#include "api/read_loop.h"
#include "probe/auto_detect.h"

namespace belvarin::api {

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
