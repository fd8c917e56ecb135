/*
 * Searches the serial ports for devices in background sessions and reports through a sink: first
 * the port list, then candidates, then completion. A process-wide counter holds the current
 * session id, and a session whose id no longer matches is canceled, so a new start ends an older
 * search just as a cancel does. A process-wide lock lets one session probe at a time; the next
 * waits until the earlier one has closed its ports. Within a session, groups of ports go to a
 * limited number of probe threads, whose outcomes the session thread collects.
 */
#include "probe/auto_detect.h"

#include <algorithm>

#include <QLoggingCategory>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <exception>
#include <set>
#include <stop_token>
#include <thread>

#include "serial/ports.h"
#include "serial/port_reservation.h"
#include "util/log.h"

namespace corvexa {

namespace {

// Search sessions log under the application's command target, beside the
// commands that start and cancel them.
Q_LOGGING_CATEGORY(lcAutoDetectApi, "app_lib::api", QtInfoMsg)

void log_api(LogLevel level, const std::string& message) { log_line(lcAutoDetectApi(), level, message); }

void deliver(const AutoDetectEmit& sink, const char* event, const nlohmann::ordered_json& payload) {
  // Fire and forget: a failed delivery never ends the search.
  if (!sink) return;
  try {
    sink(event, payload);
  } catch (...) {
  }
}

// candidate is filled only for Candidate, text only for the two failures. ProbeFailed is an error
// the probe returned, TaskFailed an exception it threw.
struct ProbeOutcome {
  enum class Kind { Nothing, Candidate, ProbeFailed, TaskFailed };
  Kind kind = Kind::Nothing;
  std::optional<SerialAutoDetectCandidate> candidate;
  std::string text;
};

// The probe tasks of one session, each on its own QThread (a serial port is
// used on the thread that opened it). Finished tasks are handed out in the
// order they finished; abort_all stops the rest at their current wait and
// joins them, so every port they held is closed when it returns.
class ProbeTaskSet {
 public:
  // The threads use this object's mutex and queue, so they must have ended before the members go,
  // also when an exception leaves the session.
  ~ProbeTaskSet() { abort_all_and_join(); }

  // A finished task counts until next() has collected it.
  std::size_t running() const { return tasks_.size(); }

  // tasks_ has no lock: spawn, next and abort_all_and_join belong to the one thread that owns the
  // set. The probe threads touch only finished_ and its condition variable.
  void spawn(ProbeTaskInput input) {
    Task task;
    task.key = next_key_++;
    // The token shares its state with task.stop, so a stop request still reaches the probe after
    // the task has moved into tasks_.
    input.abort = task.stop.get_token();
    const std::uint64_t key = task.key;
    task.thread.reset(QThread::create([this, key, input = std::move(input)] {
      ProbeOutcome out;
      // Exceptions become outcomes here. One that escaped would leave next() waiting for a result
      // that never comes.
      try {
        ProbeResult result = probe_serial_ports(input);
        if (!result) {
          out.kind = ProbeOutcome::Kind::ProbeFailed;
          out.text = result.error();
        } else if (result->has_value()) {
          out.kind = ProbeOutcome::Kind::Candidate;
          out.candidate = std::move(**result);
        }
      } catch (const std::exception& e) {
        out.kind = ProbeOutcome::Kind::TaskFailed;
        out.text = e.what();
      } catch (...) {
        out.kind = ProbeOutcome::Kind::TaskFailed;
        out.text = "unknown failure in probe task";
      }
      {
        std::lock_guard lk(mutex_);
        // The key ties the outcome to its task, because positions in tasks_ shift as tasks are
        // erased.
        finished_.emplace_back(key, std::move(out));
      }
      cv_.notify_all();
    }));
    task.thread->setObjectName(QStringLiteral("serial-probe"));
    task.thread->start();
    tasks_.push_back(std::move(task));
  }

  // The next task to finish (joined); nothing when no task is left.
  std::optional<ProbeOutcome> next() {
    // Without this check an empty set would wait forever. With a task listed the wait ends, since
    // a probe that finishes queues one outcome.
    if (tasks_.empty()) return std::nullopt;
    std::pair<std::uint64_t, ProbeOutcome> done;
    {
      std::unique_lock lk(mutex_);
      cv_.wait(lk, [&] { return !finished_.empty(); });
      done = std::move(finished_.front());
      finished_.pop_front();
    }
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->key != done.first) continue;
      // The outcome is queued shortly before the thread ends, so the thread is joined before erase
      // destroys it.
      it->thread->wait();
      tasks_.erase(it);
      break;
    }
    return std::move(done.second);
  }

  void abort_all_and_join() {
    // All stops are requested before the first wait, so the probes wind down side by side and the
    // wait lasts about as long as the slowest, not the sum. A second call finds nothing to do.
    for (Task& t : tasks_) t.stop.request_stop();
    for (Task& t : tasks_) t.thread->wait();
    tasks_.clear();
    // Outcomes that nobody collected belong to tasks that are gone, and a later next() must not
    // return them.
    std::lock_guard lk(mutex_);
    finished_.clear();
  }

 private:
  struct Task {
    std::uint64_t key = 0;
    std::stop_source stop;
    std::unique_ptr<QThread> thread;
  };
  std::vector<Task> tasks_;
  std::uint64_t next_key_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, ProbeOutcome>> finished_;
};

}  // namespace

// Starts at 0 and is raised before an id is handed out, so the first session is 1.
std::atomic<std::uint64_t>& auto_detect_session() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

FifoMutex& auto_detect_lock() {
  static FifoMutex* lock = new FifoMutex;  // never destroyed: sessions may still release it at exit
  return *lock;
}

std::uint64_t cancel_serial_auto_detect_session() {
  // Canceling takes an id that no session owns: while session 4 runs, the counter moves to 5 and
  // session 4 finds itself stale. The value logged and returned is the new 5, not the canceled 4.
  const std::uint64_t value = auto_detect_session().fetch_add(1) + 1;
  log_api(LogLevel::Info, "serial auto-detect canceled: session=" + std::to_string(value));
  return value;
}

std::size_t auto_detect_concurrency(std::optional<std::uint64_t> requested) {
  if (!requested) return kAutoDetectMaxConcurrency;
  // With 0 slots no task would start and the search would end without probing. Larger requests are
  // cut to the maximum while still 64 bits wide, before the narrowing cast.
  if (*requested == 0) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*requested, kAutoDetectMaxConcurrency));
}

nlohmann::ordered_json auto_detect_ports_payload(std::uint64_t session, const std::vector<std::string>& ports) {
  nlohmann::ordered_json j;
  j["sessionId"] = session;
  j["ports"] = ports;
  return j;
}

nlohmann::ordered_json auto_detect_candidate_payload(std::uint64_t session, const SerialAutoDetectCandidate& c) {
  nlohmann::ordered_json j;
  j["sessionId"] = session;
  j["port"] = c.line.port;
  j["baud"] = c.line.baud;
  j["dataBits"] = c.line.data_bits;
  j["stopBits"] = c.line.stop_bits;
  j["parityBits"] = c.line.parity_bits;
  j["devEui"] = c.dev_eui;
  // An unknown type or model leaves its key out instead of sending null.
  if (c.device_type) j["deviceType"] = *c.device_type;
  if (c.device_model) j["deviceModel"] = *c.device_model;
  return j;
}

nlohmann::ordered_json auto_detect_complete_payload(std::uint64_t session, bool canceled) {
  nlohmann::ordered_json j;
  j["sessionId"] = session;
  j["canceled"] = canceled;
  return j;
}

// What one search thread needs. The inputs are written before the thread starts and not changed
// afterwards, so it reads them without a lock; done is the one field both sides use while it runs.
struct SerialAutoDetect::Session {
  std::uint64_t id = 0;
  std::uint32_t baud = 0;
  std::optional<std::vector<std::string>> preferred_ports;
  std::optional<std::vector<std::uint32_t>> preferred_bauds;
  std::optional<std::uint64_t> max_concurrency;
  bool only_preferred = false;
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

void run_serial_auto_detect_session(const std::uint64_t id, const std::uint32_t baud,
                                    const std::optional<std::vector<std::string>>& preferred_ports,
                                    const std::optional<std::vector<std::uint32_t>>& preferred_bauds,
                                    const std::optional<std::uint64_t> max_concurrency, const bool only_preferred,
                                    const AutoDetectEmit& sink) {
  // Held until the function returns. An older session that is still probing is stale by now and
  // gives the lock up once its probes have closed their ports.
  std::lock_guard session_lock(auto_detect_lock());
  const auto stale = [id] { return auto_detect_session().load() != id; };
  const std::string session = "session=" + std::to_string(id);
  // A cancel or a newer start may have come while this session waited for the lock. It then
  // reports completion without listing or opening a port.
  if (stale()) {
    deliver(sink, kAutoDetectCompleteEvent, auto_detect_complete_payload(id, true));
    return;
  }

  // One enumeration for both orders, so the event and the probes see the same ports.
  std::vector<std::string> names = enumerate_port_names();
  // Taken before the filter below, so the ports event also names ports that an only-preferred
  // search will not probe.
  const std::vector<std::string> ports = sort_port_names(names);
  if (only_preferred) {
    // With COM3 and COM5 present and COM5 preferred, only COM5 stays. Without a preferred list no
    // name stays.
    const std::vector<std::string> wanted = preferred_ports.value_or(std::vector<std::string>{});
    std::erase_if(names, [&](const std::string& n) { return std::find(wanted.begin(), wanted.end(), n) == wanted.end(); });
  }
  const auto groups = group_port_names(std::move(names), preferred_ports);
  deliver(sink, kAutoDetectPortsEvent, auto_detect_ports_payload(id, ports));

  std::deque<std::vector<std::string>> queue;
  std::set<std::string> queued;
  std::vector<std::string> probe_order;
  for (const auto& group : groups) {
    std::vector<std::string> kept;
    for (const auto& name : group) {
      // A name found in two groups keeps its first place; otherwise two tasks could try to open
      // the same port at once.
      if (!queued.insert(name).second) continue;
      // Another program's port is left alone: no open, no probe frame, one line per scan.
      if (auto holder = foreign_port_holder(name)) {
        log_api(LogLevel::Info, "serial auto-detect skips port: " + session + " port=" + name + " " +
                                    describe_foreign_holder(*holder));
        continue;
      }
      kept.push_back(name);
    }
    // A group whose ports were all skipped must not take up a probe slot.
    if (kept.empty()) continue;
    probe_order.insert(probe_order.end(), kept.begin(), kept.end());
    queue.push_back(std::move(kept));
  }
  if (queue.empty()) {
    log_api(LogLevel::Info, "serial auto-detect no target ports: " + session);
    deliver(sink, kAutoDetectCompleteEvent, auto_detect_complete_payload(id, stale()));
    return;
  }

  const std::size_t concurrency = auto_detect_concurrency(max_concurrency);
  const std::vector<std::uint32_t> bauds = auto_detect_baud_candidates(baud, preferred_bauds);
  // One format is tried: 8 data bits, 1 stop bit, no parity. Its port and baud stay unset because
  // the tasks receive ports and bauds as separate lists.
  const std::vector<SerialConfig> formats{SerialConfig{{}, 0, 8, 1, kParityNone}};
  log_api(LogLevel::Info, "serial auto-detect start: " + session + " concurrency=" + std::to_string(concurrency) +
                              " ports=" + format_port_list(probe_order) + " bauds=" + format_baud_list(bauds) +
                              " formats=" + format_format_list(formats));

  // Declared after session_lock and so destroyed before it: even when an exception ends the
  // session, the probes are joined before the next session gets the lock.
  ProbeTaskSet tasks;
  const auto spawn_probe_tasks = [&] {
    // Fills the free slots, one group per task. With a concurrency of 2 and five groups, two start
    // now and one more follows as each outcome is collected.
    while (tasks.running() < concurrency && !queue.empty()) {
      std::vector<std::string> group = std::move(queue.front());
      queue.pop_front();
      // The group just taken off the queue is dropped, as a canceled session probes nothing
      // further.
      if (stale()) return;
      tasks.spawn(ProbeTaskInput{std::move(group), formats, bauds, stale, {}});
    }
  };

  spawn_probe_tasks();
  // Ends when no task is left, which after the refill below also means that the queue is empty.
  // Neither a failure nor a candidate ends the search; the remaining groups are still probed.
  while (auto outcome = tasks.next()) {
    // Checked before the outcome is used, so a candidate collected after a cancel is not reported.
    if (stale()) break;
    switch (outcome->kind) {
      case ProbeOutcome::Kind::TaskFailed:
        log_api(LogLevel::Warn, "serial auto detect task failed: " + outcome->text);
        break;
      case ProbeOutcome::Kind::ProbeFailed:
        log_api(LogLevel::Warn, "serial auto detect probe failed: " + outcome->text);
        break;
      case ProbeOutcome::Kind::Nothing:
        break;
      case ProbeOutcome::Kind::Candidate: {
        const SerialAutoDetectCandidate& c = *outcome->candidate;
        const SerialConfig& l = c.line;
        log_api(LogLevel::Info, "serial auto-detect candidate found: " + session + " port=" + l.port +
                                    " baud=" + std::to_string(l.baud) + " fmt=" + std::to_string(l.data_bits) + "-" +
                                    std::to_string(l.stop_bits) + "-" + std::to_string(l.parity_bits) +
                                    " dev_eui=" + c.dev_eui);
        deliver(sink, kAutoDetectCandidateEvent, auto_detect_candidate_payload(id, c));
        break;
      }
    }
    spawn_probe_tasks();
  }

  // Read once, before the join, so the log line and the event agree even if a cancel comes in
  // between.
  const bool canceled = stale();
  // Every probe has closed its port once this returns; only then may the
  // next search (or the gateway query) take the lock and open ports.
  tasks.abort_all_and_join();
  log_api(LogLevel::Info, "serial auto-detect complete: " + session + " canceled=" + (canceled ? "true" : "false"));
  // Sent with all probe ports closed but the session lock still held.
  deliver(sink, kAutoDetectCompleteEvent, auto_detect_complete_payload(id, canceled));
}

}  // namespace

SerialAutoDetect::SerialAutoDetect(AutoDetectEmit sink) : sink_(std::move(sink)) {}

SerialAutoDetect::~SerialAutoDetect() { stop(); }

void SerialAutoDetect::stop() {
  bool running = false;
  {
    std::lock_guard lk(mutex_);
    // The cancel below moves a counter shared by the whole process, so it is skipped when all
    // sessions of this object are done.
    for (const auto& s : sessions_) running = running || !s->done.load();
  }
  if (running) cancel_serial_auto_detect_session();
  wait_idle();
}

std::uint64_t SerialAutoDetect::start(const SerialConfig& config,
                                      std::optional<std::vector<std::string>> preferred_ports,
                                      std::optional<std::vector<std::uint32_t>> preferred_bauds,
                                      std::optional<std::uint64_t> max_concurrency, bool production,
                                      bool only_preferred) {
  // Taking the id already makes earlier sessions stale, even when production is false and no
  // search follows.
  const std::uint64_t id = auto_detect_session().fetch_add(1) + 1;
  if (!production) {
    // Delivered on the caller's thread before start returns, so the sink sees this id before the
    // caller does.
    deliver(sink_, kAutoDetectCompleteEvent, auto_detect_complete_payload(id, true));
    return id;
  }
  auto session = std::make_unique<Session>();
  session->id = id;
  session->baud = config.baud;
  session->preferred_ports = std::move(preferred_ports);
  session->preferred_bauds = std::move(preferred_bauds);
  session->max_concurrency = max_concurrency;
  session->only_preferred = only_preferred;
  // The thread keeps this raw pointer. The session stays at its address when sessions_ grows,
  // because the vector moves only the owning pointers, and it is not freed before its thread is
  // joined.
  Session* s = session.get();

  std::lock_guard lk(mutex_);
  reap_finished_locked();
  s->thread = std::thread([s, sink = sink_] {
    try {
      run_serial_auto_detect_session(s->id, s->baud, s->preferred_ports, s->preferred_bauds, s->max_concurrency, s->only_preferred,
                                     sink);
    } catch (const std::exception& e) {
      log_api(LogLevel::Error, std::string("serial auto-detect session failed: ") + e.what());
    }
    // Set last, so a true value means the thread has only to return and joining it takes no real
    // time.
    s->done.store(true);
  });
  sessions_.push_back(std::move(session));
  return id;
}

// Acts on the process-wide counter, so it also ends a search that another instance started.
void SerialAutoDetect::cancel() { cancel_serial_auto_detect_session(); }

// Waits without canceling, so a running search goes on to its end. The list is swapped out under
// the mutex and joined outside it, which leaves start free to add sessions meanwhile; those are
// not waited for.
void SerialAutoDetect::wait_idle() {
  std::vector<std::unique_ptr<Session>> joining;
  {
    std::lock_guard lk(mutex_);
    joining.swap(sessions_);
  }
  for (auto& s : joining)
    if (s->thread.joinable()) s->thread.join();
}

// The caller holds mutex_. Only sessions marked done are joined, so start is not held up by a
// search that still runs.
void SerialAutoDetect::reap_finished_locked() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if ((*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace corvexa
