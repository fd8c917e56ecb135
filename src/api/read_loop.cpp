/*
 * Attaches callbacks to a source's transport and turns what they report into events. run_read_loop
 * fetches the transport from the manager, marks it as attached so that a second call for the same
 * instance does nothing, and then connects the callbacks. When a link is lost, a pool task has the
 * manager release it and removes its mark. mutex_ guards the maps of marks and counters, while the
 * counters and times themselves are atomics that callbacks update without it. The manager is not
 * called while mutex_ is held.
 */
#include "api/read_loop.h"

#include "ansi/ansi.h"
#include "api/pool_tasks.h"
#include "core/log.h"

namespace belvarin::api {
namespace {

using corvexa::DataSource;
constexpr const char* kReadLoopTarget = "app_lib::api";

Json statusPayload(bool connected, DataSource source) {
  return Json(corvexa::to_json(corvexa::ConnectionStatus{connected, source}));
}

// Compares ownership, not addresses, so it also works when a transport is already destroyed, and a
// new one at a reused address is not taken for the old one.
bool sameTransport(const std::weak_ptr<corvexa::Transport>& a, const std::weak_ptr<corvexa::Transport>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> ReadLoops::last_received(DataSource source) const {
  // onReceived stores the steady clock's raw tick count, so it is turned back into a time point in
  // the same unit.
  const std::int64_t ns = lastRxSteadyNs_[static_cast<std::size_t>(source)].load();
  if (ns == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ns));
}

bool ReadLoops::marked(DataSource source) const {
  std::lock_guard lock(mutex_);
  auto it = marks_.find(source);
  // A mark whose transport has been destroyed no longer counts, even while its entry is still in
  // the map.
  return it != marks_.end() && !it->second.expired();
}

void ReadLoops::forget_read_loop(std::optional<DataSource> source) {
  if (!source) source = manager_.active_source();
  std::lock_guard lock(mutex_);
  if (source) {
    marks_.erase(*source);
  } else {
    marks_.clear();
  }
}

void ReadLoops::run_read_loop(DataSource source, AppHandle& app) {
  corvexa::TransportPtr transport;
  {
    auto reader = manager_.read();
    transport = reader->get(source);
  }
  if (!transport) {
    std::lock_guard lock(mutex_);
    auto it = marks_.find(source);
    // Only a dead mark is removed. A live one may have been set by another call since the lookup
    // above and must stay.
    if (it != marks_.end() && it->second.expired()) marks_.erase(it);
    return;
  }
  std::shared_ptr<ReceivedCount> counts;
  {
    std::lock_guard lock(mutex_);
    auto it = marks_.find(source);
    if (it != marks_.end() && sameTransport(it->second, transport)) return;  // already attached
    // Check and mark happen under one lock, so of two concurrent calls for the same transport only
    // one goes on to connect. Each attach gets a new counter, and late callbacks of an older link
    // keep adding to their own.
    marks_[source] = transport;
    counts = std::make_shared<ReceivedCount>();
    counts_[source] = counts;
  }

  // The parser state outlives a single chunk, so what one chunk leaves in it is there for the
  // next, and a new attach starts fresh. It is held by pointer because a mutex cannot be copied
  // along with the callback.
  auto ansi = std::make_shared<std::pair<std::mutex, corvexa::AnsiState>>();
  AppHandle* appPtr = &app;
  std::atomic<std::int64_t>* lastTime = &lastRxTimeMs_[static_cast<std::size_t>(source)];
  auto onData = [appPtr, source, ansi, lastTime, counts](QByteArray data, std::int64_t timeMs, std::uint32_t id) {
    // Counted before the record's event goes out, so a mark reported after this callback includes
    // the chunk.
    counts->records.fetch_add(1);
    counts->bytes.fetch_add(static_cast<std::uint64_t>(data.size()));
    corvexa::TransportData record;
    record.source = source;
    {
      std::lock_guard lock(ansi->first);
      record.segments = corvexa::parse_ansi_segments(data, ansi->second);
    }
    record.hex = corvexa::bytes_to_hex(data);
    record.time_ms = timeMs;
    record.time_diff_ms = corvexa::time_since_last(timeMs, *lastTime);
    record.id = id;
    record.direction = "rx";
    appPtr->emit_event(corvexa::LISTEN_TRANSPORT_NAME, corvexa::to_json(record));
    if (source == DataSource::Bluetooth) appPtr->emit_event(kBluetoothDataEvent, Json(record.hex));
  };
  std::atomic<std::int64_t>* lastRx = &lastRxSteadyNs_[static_cast<std::size_t>(source)];
  auto onReceived = [appPtr, source, lastRx](const QByteArray& data) {
    // transportSend measures its quiet time from this value, so it is taken when raw bytes arrive
    // and not when a record is cut from them.
    lastRx->store(std::chrono::steady_clock::now().time_since_epoch().count());
    appPtr->emit_event(corvexa::LISTEN_TRANSPORT_RECEIVED,
                       Json{{"source", static_cast<int>(source)}, {"hex", corvexa::bytes_to_hex(data)}});
  };
  // The transport is given the status callback; a strong pointer inside it would let the transport
  // keep itself alive.
  std::weak_ptr<corvexa::Transport> weak = transport;
  auto onStatus = [this, appPtr, source, weak](bool connected) {
    appPtr->emit_event(corvexa::LISTEN_TRANSPORT_STATUS, statusPayload(connected, source));
    if (connected) return;
    // The callback runs on the transport's own thread and must not wait for
    // the manager: the release runs as a task of its own.
    start_background_task([this, appPtr, source, weak]() {
      release_closed_transport(source, weak, *appPtr);
    });
    if (source == DataSource::Bluetooth) appPtr->emit_event(kBluetoothDisconnectEvent, nullptr);
  };
  transport->connect(std::move(onData), std::move(onStatus), std::move(onReceived));
}

void ReadLoops::mark_received(DataSource source, const std::string& mark, AppHandle& app) {
  corvexa::TransportPtr transport;
  {
    auto reader = manager_.read();
    transport = reader->get(source);
  }
  std::shared_ptr<ReceivedCount> counts;
  bool attached = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = counts_.find(source); it != counts_.end()) counts = it->second;
    auto it = marks_.find(source);
    // A mark left by an earlier transport does not count as attached: the callbacks of that one
    // say nothing about the current link.
    attached = transport && it != marks_.end() && sameTransport(it->second, transport);
  }
  AppHandle* appPtr = &app;
  // The report holds the counter it found at the time of the request, so a later attach cannot
  // change which link it describes. A source that was never attached reports 0 records and 0
  // bytes.
  auto report = [appPtr, source, mark, counts]() {
    const std::uint64_t records = counts ? counts->records.load() : 0;
    const std::uint64_t bytes = counts ? counts->bytes.load() : 0;
    logging::info(kReadLoopTarget, "receive mark " + mark + ": " + std::string(corvexa::data_source_name(source)) + " link handed over " +
                               std::to_string(records) + " records, " + std::to_string(bytes) + " bytes");
    appPtr->emit_event(kTransportMarkEvent, Json{{"source", static_cast<int>(source)},
                                                 {"mark", mark},
                                                 {"records", records},
                                                 {"bytes", bytes}});
  };
  if (attached) {
    transport->after_received(std::move(report));
  } else {
    report();
  }
}

void ReadLoops::release_closed_transport(DataSource source, const std::weak_ptr<corvexa::Transport>& reporter,
                                         AppHandle& app) {
  // Only the transport that reported the loss is released: a newer link of
  // the same source stays registered and keeps its loop.
  if (!manager_.release_if_current(source, reporter)) return;
  {
    std::lock_guard lock(mutex_);
    auto it = marks_.find(source);
    // A mark set by a newer transport stays, or the next run_read_loop would attach to that
    // transport a second time.
    if (it != marks_.end() && (it->second.expired() || sameTransport(it->second, reporter))) marks_.erase(it);
  }
  // The callback has already sent one disconnected status when the loss was reported; this second
  // one follows the release.
  app.emit_event(corvexa::LISTEN_TRANSPORT_STATUS, statusPayload(false, source));
}

void ReadLoops::emit_transmit_echo(DataSource source, const QByteArray& bytes, AppHandle& app) {
  corvexa::TransportData record;
  record.source = source;
  record.time_ms = corvexa::current_time_ms();
  // Each echo is parsed from a blank state, so an escape sequence in one sent chunk affects
  // neither the next echo nor the received text.
  corvexa::AnsiState fresh;
  record.segments = corvexa::parse_ansi_segments(bytes, fresh);
  record.hex = corvexa::bytes_to_hex(bytes);
  record.time_diff_ms = corvexa::time_since_last(record.time_ms, lastTxTimeMs_);
  // Echo ids start at 1 and are shared by all sources; the ids of received records come from the
  // transport instead.
  record.id = txSequence_.fetch_add(1);
  record.direction = "tx";
  app.emit_event(corvexa::LISTEN_TRANSPORT_NAME, corvexa::to_json(record));
}

}  // namespace belvarin::api
