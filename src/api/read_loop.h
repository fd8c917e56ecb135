#pragma once
// Turns what a connected transport reports into events: received chunks as
// `transport_data` (and `bluetooth_data`), the raw bytes as they arrive as
// `transport_rx` (ahead of the records cut from them), link changes as `transport_status`
// (and `bluetooth_disconnect`), plus the echo of every chunk sent.
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "api/app_handle.h"
#include "manager/transport_manager.h"

namespace belvarin::api {

inline constexpr const char* kBluetoothDataEvent = "bluetooth_data";
inline constexpr const char* kBluetoothDisconnectEvent = "bluetooth_disconnect";
// {source, mark, records, bytes}: everything the link had read when the mark
// was asked for has gone out as `transport_data` ahead of it; records and
// bytes count what the link has handed over since it opened.
inline constexpr const char* kTransportMarkEvent = "transport_mark";

class ReadLoops {
 public:
  explicit ReadLoops(corvexa::TransportManager& manager) : manager_(manager) {}

  // Drops the source's mark (no source: the active one's, or every mark when
  // none is active), so the next loop attaches to the source's new transport.
  void forget_read_loop(std::optional<corvexa::DataSource> source);

  // Attaches the callbacks to the source's current transport unless a loop is
  // already attached to that very transport. Blocks briefly on the manager:
  // run it on a worker.
  void run_read_loop(corvexa::DataSource source, AppHandle& app);

  // Emits kTransportMarkEvent for `mark` once the source's link has handed
  // over everything it has read so far (at once when no loop is attached),
  // and logs the counts. Blocks briefly on the manager: run it on a worker.
  void mark_received(corvexa::DataSource source, const std::string& mark, AppHandle& app);

  void emit_transmit_echo(corvexa::DataSource source, const QByteArray& bytes, AppHandle& app);

  bool marked(corvexa::DataSource source) const;

  // When the source's link last received bytes (none yet: nullopt).
  std::optional<std::chrono::steady_clock::time_point> last_received(corvexa::DataSource source) const;

 private:
  void release_closed_transport(corvexa::DataSource source, const std::weak_ptr<corvexa::Transport>& reporter,
                                AppHandle& app);

  struct ReceivedCount {
    std::atomic<std::uint64_t> records{0};
    std::atomic<std::uint64_t> bytes{0};
  };

  corvexa::TransportManager& manager_;
  mutable std::mutex mutex_;
  // What each source's attached link has handed over, kept until the next attach.
  std::map<corvexa::DataSource, std::shared_ptr<ReceivedCount>> counts_;
  // Marks are per transport instance: a loop owns the transport it attached
  // to, so concurrent connects end with exactly one attached loop.
  std::map<corvexa::DataSource, std::weak_ptr<corvexa::Transport>> marks_;
  std::atomic<std::uint32_t> txSequence_{1};
  // The previous record's time per clock: each link kind's received chunks and
  // the transmit echoes keep their own, so a gap never spans two of them.
  std::array<std::atomic<std::int64_t>, corvexa::DataSourceMeta.size()> lastRxTimeMs_{};
  std::atomic<std::int64_t> lastTxTimeMs_{0};
  // Steady-clock nanoseconds of each link kind's last received chunk, 0 before the first.
  std::array<std::atomic<std::int64_t>, corvexa::DataSourceMeta.size()> lastRxSteadyNs_{};
};

}  // namespace belvarin::api
