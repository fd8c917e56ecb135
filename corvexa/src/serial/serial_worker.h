#pragma once
// The half of a serial link that lives on the link's own I/O thread: it owns
// the QSerialPort, reads on readyRead (no polling) into the bounded chunk
// queue, performs writes with a deadline, and reports a dead port once.
// Everything here runs on that thread; the facade reaches it with queued calls.
#include <QByteArray>
#include <QObject>
#include <QSerialPort>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "link/types.h"
#include "serial/ports.h"
#include "serial/receive_loop.h"

class QTimer;

namespace corvexa {

class SerialWorker : public QObject {
  Q_OBJECT
 public:
  // (kind, message) of the read error that ended reading.
  using LostHandler = std::function<void(const std::string& kind, const std::string& message)>;

  SerialWorker() = default;
  ~SerialWorker() override;

  // Opens the port (no settle); the error text is the library's description.
  std::optional<std::string> open(const SerialConfig& line);
  void start_reading(std::shared_ptr<ChunkQueue> queue, LostHandler on_lost);
  void write(QByteArray data, std::chrono::milliseconds timeout,
             std::shared_ptr<std::promise<TransportResult>> result);
  // Queues what the port has read and not yet queued, then `mark`, behind everything queued.
  void push_mark(OnceCallPtr mark);
  // Fails a pending write, forgets the queue, closes the port and releases its reservation.
  void close();

  bool is_open() const;

 private:
  void on_ready_read();
  void drain();
  void on_error(QSerialPort::SerialPortError error);
  void on_bytes_written(qint64 bytes);
  void on_write_deadline();
  void fail_link(const std::string& kind, const std::string& message);
  void finish_write(TransportResult result);

  std::optional<OpenedPort> opened_;
  std::shared_ptr<ChunkQueue> queue_;
  LostHandler on_lost_;
  std::optional<QByteArray> held_chunk_;  // read but not yet queued (queue was full)
  bool reading_ = false;
  bool link_failed_ = false;
  bool loss_reported_ = false;
  std::string fail_kind_;
  std::string fail_message_;

  struct PendingWrite {
    qint64 remaining = 0;
    std::shared_ptr<std::promise<TransportResult>> result;
  };
  std::optional<PendingWrite> pending_;
  QTimer* write_deadline_ = nullptr;
};

}  // namespace corvexa
