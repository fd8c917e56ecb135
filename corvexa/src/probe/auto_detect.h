#pragma once
// Serial auto-detection: a search (session) lists the ports, probes them a
// few at a time across baud rates and reports each device found while it
// goes on. One search runs at a time in the whole process: every start and
// every cancel supersedes older searches, and a new search waits for the old
// one to close its ports and report its end before it opens any.
//
// Events (name, payload), keys in this order:
//   "serial_auto_detect_ports"     {sessionId, ports}
//   "serial_auto_detect_candidate" {sessionId, port, baud, dataBits, stopBits,
//                                   parityBits, devEui, [deviceType], [deviceModel]}
//   "serial_auto_detect_complete"  {sessionId, canceled}
// Each session ends with exactly one complete event, and it is its last.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "probe/probe.h"
#include "link/types.h"
#include "util/fifo_lock.h"

namespace corvexa {

inline constexpr const char* kAutoDetectPortsEvent = "serial_auto_detect_ports";
inline constexpr const char* kAutoDetectCandidateEvent = "serial_auto_detect_candidate";
inline constexpr const char* kAutoDetectCompleteEvent = "serial_auto_detect_complete";
inline constexpr std::size_t kAutoDetectMaxConcurrency = 4;

using AutoDetectEmit = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// Process-wide search counter: a session is current while this equals its id.
std::atomic<std::uint64_t>& auto_detect_session();
// Held by a session from before its first event until after its complete
// event. Anything else that opens serial ports on its own (the gateway
// address query) calls cancel_serial_auto_detect_session() and then takes this
// lock for as long as it uses the port.
FifoMutex& auto_detect_lock();
// Supersedes the running search (it winds down at its next check). Returns
// the counter's new value.
std::uint64_t cancel_serial_auto_detect_session();

// absent -> 4, 0 -> 1, otherwise at most 4.
std::size_t auto_detect_concurrency(std::optional<std::uint64_t> requested);

nlohmann::ordered_json auto_detect_ports_payload(std::uint64_t session, const std::vector<std::string>& ports);
nlohmann::ordered_json auto_detect_candidate_payload(std::uint64_t session, const SerialAutoDetectCandidate& c);
nlohmann::ordered_json auto_detect_complete_payload(std::uint64_t session, bool canceled);

// Owns the worker threads of the searches it starts: the session threads and,
// under each, at most four probe threads. Nothing runs on the caller's thread
// except the counter step (and, outside production mode, the one complete
// event). The destructor supersedes its running searches and joins them.
class SerialAutoDetect {
 public:
  explicit SerialAutoDetect(AutoDetectEmit sink);
  ~SerialAutoDetect();
  SerialAutoDetect(const SerialAutoDetect&) = delete;
  SerialAutoDetect& operator=(const SerialAutoDetect&) = delete;

  // Returns the new session id at once. Only `config.baud` is read. With
  // `production` false the session is reported cancelled at once (before this
  // returns) and no port is touched. Events may reach the emitter before the
  // caller sees the id. With `only_preferred` the search probes just the
  // preferred ports that are listed (a port that has just appeared), and
  // leaves the others alone; the ports event still carries the whole list.
  std::uint64_t start(const SerialConfig& config, std::optional<std::vector<std::string>> preferred_ports,
                      std::optional<std::vector<std::uint32_t>> preferred_bauds,
                      std::optional<std::uint64_t> max_concurrency, bool production = true,
                      bool only_preferred = false);
  // Same as cancel_serial_auto_detect_session(); never waits.
  void cancel();
  // Blocks until every session started here has ended (shutdown and tests).
  void wait_idle();
  // Supersedes a running search and waits until every session started here
  // has closed its ports and ended (what the destructor does). Later starts
  // still work.
  void stop();

 private:
  struct Session;
  void reap_finished_locked();

  AutoDetectEmit sink_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace corvexa
