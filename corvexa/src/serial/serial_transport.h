#pragma once
// The serial link kind: its opener, and the link itself: a facade owned by the
// manager (and by whoever looked it up),
// a SerialWorker that owns the QSerialPort on the link's own QThread, and a
// ReceiveLoop thread that cuts lines and calls the data callback.
//
//  - The line settings are captured at open time; nothing changes a live link.
//  - is_connected reads an atomic: a link busy writing still reads as up.
//  - Sends queue in arrival order; each write is bounded by its transmission
//    time at the baud plus a margin and fails with "write timeout" when the
//    device stops taking bytes.
//  - A lost link is reported once, and never for a close we asked for.
//  - Dropping the last reference stops the work and closes the port.
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/transport.h"
#include "serial/receive_loop.h"
#include "util/expected.h"
#include "util/fifo_lock.h"

namespace corvexa {

class SerialWorker;

struct SerialTransportOptions {
  std::chrono::milliseconds write_margin{2000};
  std::chrono::milliseconds open_settle{140};
  ReceiveLoopOptions receive;
};

// Time allowed for writing `bytes` at the line settings: the bits on the wire
// (start, data, parity, stop per byte) at the baud, plus the margin.
std::chrono::milliseconds serial_write_timeout(std::size_t bytes, const SerialConfig& line,
                                               std::chrono::milliseconds margin);

class SerialTransport final : public Transport {
 public:
  // serial_transport_new: not opened, nothing running.
  static std::shared_ptr<SerialTransport> create(SerialConfig line, SerialTransportOptions options = {});
  ~SerialTransport() override;

  // serial_transport_open: opens the record's port with its line settings (DTR/RTS off, purged, settled). Error: "打开串口失败: {description}";
  // the transport is then unchanged.
  std::optional<std::string> open();

  void connect(OnData on_data, OnStatus on_status, OnReceived on_received = {}) override;
  TransportResult send(QByteArray data) override;
  std::shared_future<void> disconnect() override;
  bool is_connected() const override;
  // Through the port's own thread (bytes its reader holds go first), then the receive loop.
  void after_received(std::function<void()> done) override;

  // The line record: the port normalised once opened, the settings as given.
  SerialConfig config() const;

 private:
  SerialTransport(SerialConfig line, SerialTransportOptions options);
  void close_on_worker();  // runs on the worker thread
  void stop_thread();

  const SerialTransportOptions options_;
  mutable std::mutex config_mutex_;
  SerialConfig config_;

  std::unique_ptr<QThread> thread_;
  SerialWorker* worker_ = nullptr;  // lives on thread_, deleted when it finishes
  std::unique_ptr<ReceiveLoop> receive_;

  std::mutex lifecycle_mutex_;  // open / connect / disconnect / drop
  FifoMutex send_mutex_;        // sends in arrival order
  std::atomic<bool> open_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> running_{false};
};

// Builds and opens the transport of a serial connect; the error is the open
// step's text ("打开串口失败: ...").
using SerialTransportOpen = std::function<Expected<TransportPtr>(const SerialConfig& line)>;

// The serial kind's opener: "Missing serial config" without the
// configuration's member, "串口端口不能为空" for a blank port, otherwise the
// link `open` makes (nothing means SerialTransport::create + open with `options`).
LinkOpener serial_link_opener(SerialTransportOptions options = {}, SerialTransportOpen open = {});

}  // namespace corvexa
