#include "serial/serial_worker.h"

#include <QMetaEnum>
#include <QPointer>
#include <QTimer>

#include "util/log.h"

namespace corvexa {

namespace {
constexpr qint64 kReadChunkBytes = 5120;
// QSerialPort stops reading the device when its own buffer is full, so a full
// chunk queue holds the device back instead of growing memory.
constexpr qint64 kPortReadBufferBytes = 64 * 1024;

std::string error_kind_name(QSerialPort::SerialPortError error) {
  const char* key = QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
  return key ? key : "UnknownError";
}
}  // namespace

SerialWorker::~SerialWorker() { close(); }

bool SerialWorker::is_open() const { return opened_ && opened_->port && opened_->port->isOpen(); }

std::optional<std::string> SerialWorker::open(const SerialConfig& line) {
  close();
  auto opened = open_serial_port(line);
  if (!opened) return std::move(opened).error();
  opened_.emplace(std::move(*opened));
  link_failed_ = false;
  loss_reported_ = false;
  QSerialPort* port = opened_->port.get();
  port->setReadBufferSize(kPortReadBufferBytes);
  connect(port, &QSerialPort::readyRead, this, &SerialWorker::on_ready_read);
  connect(port, &QSerialPort::errorOccurred, this, &SerialWorker::on_error);
  connect(port, &QSerialPort::bytesWritten, this, &SerialWorker::on_bytes_written);
  return std::nullopt;
}

void SerialWorker::start_reading(std::shared_ptr<ChunkQueue> queue, LostHandler on_lost) {
  queue_ = std::move(queue);
  on_lost_ = std::move(on_lost);
  reading_ = true;
  QPointer<SerialWorker> self(this);
  queue_->set_space_callback([self] {
    if (self) QMetaObject::invokeMethod(self.data(), [self] { if (self) self->drain(); }, Qt::QueuedConnection);
  });
  if (link_failed_) {
    fail_link(fail_kind_, fail_message_);
    return;
  }
  drain();
}

void SerialWorker::on_ready_read() { drain(); }

void SerialWorker::drain() {
  if (!reading_ || !queue_) return;
  for (;;) {
    QByteArray chunk;
    if (held_chunk_) {
      chunk = std::move(*held_chunk_);
      held_chunk_.reset();
    } else {
      if (!is_open() || opened_->port->bytesAvailable() <= 0) return;
      chunk = opened_->port->read(kReadChunkBytes);
      if (chunk.isEmpty()) return;
    }
    switch (queue_->try_push(chunk)) {
      case ChunkQueue::PushResult::Queued: break;
      case ChunkQueue::PushResult::Full:
        // Resumed by the queue's space callback.
        held_chunk_ = std::move(chunk);
        return;
      case ChunkQueue::PushResult::ReceiverGone:
        held_chunk_.reset();
        reading_ = false;
        fail_link("ReceiverGone", "receive queue closed");
        return;
    }
  }
}

void SerialWorker::push_mark(OnceCallPtr mark) {
  if (!reading_ || !queue_) return;
  // A chunk held back by a full queue and the port's own buffer were read
  // before the mark was asked for: they go ahead of it, whatever the room.
  QByteArray rest = held_chunk_ ? std::move(*held_chunk_) : QByteArray();
  held_chunk_.reset();
  if (is_open()) rest += opened_->port->readAll();
  (void)queue_->push_mark(std::move(rest), std::move(mark));
}

void SerialWorker::on_error(QSerialPort::SerialPortError error) {
  if (!opened_) return;
  QSerialPort* port = opened_->port.get();
  // The library reports a read that returned nothing (a hung-up tty) as a
  // read error whose description is whatever errno held before.
  const std::string message = error == QSerialPort::ReadError ? std::string("end of file: the device hung up")
                                                              : port->errorString().toStdString();
  switch (error) {
    case QSerialPort::WriteError:
      if (pending_) finish_write(TransportError::send_failed(message));
      port->clearError();
      return;
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError: {
      if (link_failed_) return;
      // A hung-up tty reads as end of file for ever: stop reading at once
      // rather than letting the notifier fire in a loop.
      link_failed_ = true;
      fail_kind_ = error_kind_name(error);
      fail_message_ = message;
      if (pending_) finish_write(TransportError::send_failed(message));
      QPointer<SerialWorker> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (!self || !self->opened_ || !self->opened_->port) return;
            self->opened_->port->close();
          },
          Qt::QueuedConnection);
      if (reading_) fail_link(fail_kind_, fail_message_);
      return;
    }
    default:
      return;
  }
}

void SerialWorker::fail_link(const std::string& kind, const std::string& message) {
  link_failed_ = true;
  const bool receiver_gone = kind == "ReceiverGone";
  if (loss_reported_ || (!reading_ && !receiver_gone)) return;
  loss_reported_ = true;
  reading_ = false;
  const std::string port = opened_ ? opened_->name : std::string("(closed)");
  if (!receiver_gone)
    log_line(log_serial(), LogLevel::Warn,
             "Serial read task exiting on fatal read error: kind=" + kind + " err=" + message + "; port=" + port);
  if (on_lost_) on_lost_(kind, message);
  log_line(log_serial(), LogLevel::Warn, "Serial read task exited: port=" + port);
  if (queue_) queue_->close_sender();
}

void SerialWorker::write(QByteArray data, std::chrono::milliseconds timeout,
                         std::shared_ptr<std::promise<TransportResult>> result) {
  if (!is_open()) {
    result->set_value(TransportError::send_failed(link_failed_ ? fail_message_ : std::string("串口未打开")));
    return;
  }
  if (data.isEmpty()) {
    result->set_value(std::nullopt);
    return;
  }
  QSerialPort* port = opened_->port.get();
  const qint64 accepted = port->write(data);
  if (accepted < 0) {
    result->set_value(TransportError::send_failed(port->errorString().toStdString()));
    port->clearError();
    return;
  }
  if (accepted == 0) {
    result->set_value(TransportError::send_failed("write zero"));
    return;
  }
  pending_ = PendingWrite{accepted, std::move(result)};
  if (!write_deadline_) {
    write_deadline_ = new QTimer(this);
    write_deadline_->setSingleShot(true);
    connect(write_deadline_, &QTimer::timeout, this, &SerialWorker::on_write_deadline);
  }
  write_deadline_->start(timeout);
  // Hands the bytes to the system now rather than on the next turn of this
  // thread's loop: a request should not wait for a wake-up to leave.
  port->flush();
}

void SerialWorker::on_bytes_written(qint64 bytes) {
  if (!pending_) return;
  pending_->remaining -= bytes;
  if (pending_->remaining <= 0) finish_write(std::nullopt);
}

void SerialWorker::on_write_deadline() {
  if (!pending_) return;
  // The device stopped taking bytes: drop what is still queued so a later
  // send does not trail the stalled one.
  if (is_open()) opened_->port->clear(QSerialPort::Output);
  finish_write(TransportError::send_failed("write timeout"));
}

void SerialWorker::finish_write(TransportResult result) {
  if (write_deadline_) write_deadline_->stop();
  if (!pending_) return;
  auto promise = std::move(pending_->result);
  pending_.reset();
  promise->set_value(std::move(result));
}

void SerialWorker::close() {
  reading_ = false;
  if (pending_) finish_write(TransportError::send_failed("串口未打开"));
  if (queue_) queue_->set_space_callback(nullptr);
  queue_.reset();
  held_chunk_.reset();
  on_lost_ = nullptr;
  if (opened_) {
    if (opened_->port) opened_->port->disconnect(this);
    opened_.reset();
  }
}

}  // namespace corvexa
