#include "serial/serial_transport.h"

#include <future>

#include <QMetaObject>
#include <QString>

#include <thread>

#include "serial/ports.h"
#include "serial/serial_worker.h"
#include "util/helper_threads.h"
#include "util/log.h"

namespace corvexa {

std::chrono::milliseconds serial_write_timeout(std::size_t bytes, const SerialConfig& line,
                                               std::chrono::milliseconds margin) {
  const std::uint64_t bits_per_byte = static_cast<std::uint64_t>(qt_line_settings(line).frame_bits());
  const std::uint64_t baud = line.baud == 0 ? 9600 : line.baud;
  const std::uint64_t wire_ms = (bytes * bits_per_byte * 1000 + baud - 1) / baud;
  return std::chrono::milliseconds(static_cast<std::int64_t>(wire_ms)) + margin;
}

std::shared_ptr<SerialTransport> SerialTransport::create(SerialConfig line, SerialTransportOptions options) {
  return std::shared_ptr<SerialTransport>(new SerialTransport(std::move(line), options));
}

SerialTransport::SerialTransport(SerialConfig line, SerialTransportOptions options)
    : options_(options), config_(std::move(line)) {}

SerialTransport::~SerialTransport() {
  std::lock_guard lk(lifecycle_mutex_);
  closing_ = true;
  open_ = false;
  if (receive_) receive_->stop();
  receive_.reset();
  stop_thread();
}

void SerialTransport::stop_thread() {
  if (!thread_) return;
  SerialWorker* worker = worker_;
  worker_ = nullptr;
  QThread* thread = thread_.release();
  if (QThread::currentThread() == thread) {
    // Dropped from inside one of our own callbacks: close here, let the thread
    // end by itself, and reap it from a helper once it has.
    worker->close();
    thread->quit();
    run_helper([thread] {
      thread->wait();
      delete thread;
    });
    return;
  }
  if (thread->isRunning()) {
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    QMetaObject::invokeMethod(
        worker, [worker, closed] { worker->close(); closed->set_value(); }, Qt::QueuedConnection);
    done.wait();
    thread->quit();
    thread->wait();
  }
  delete thread;
}

std::optional<std::string> SerialTransport::open() {
  std::lock_guard lk(lifecycle_mutex_);
  SerialConfig wanted = config();
  const std::string name = normalize_port_name(wanted.port);
  const std::string open_path = serial_open_path(name);
  wanted.port = name;

  if (!thread_) {
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("serial ") + QString::fromStdString(name));
    worker_ = new SerialWorker();
    worker_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
  }
  // The answer comes back through a promise rather than a blocking queued
  // call writing into this frame: the hand-over is then one that the thread
  // checkers see, and nothing on the worker refers to this stack.
  SerialWorker* worker = worker_;
  auto opened = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = opened->get_future();
  QMetaObject::invokeMethod(
      worker, [worker, wanted, opened] { opened->set_value(worker->open(wanted)); }, Qt::QueuedConnection);
  const std::optional<std::string> failure = answer.get();
  if (failure) return "打开串口失败: " + *failure;

  std::this_thread::sleep_for(options_.open_settle);
  {
    std::lock_guard slk(config_mutex_);
    config_ = wanted;
  }
  closing_ = false;
  open_ = true;
  log_line(log_serial(), LogLevel::Info,
           "串口 " + name + " 已打开 open_path=" + open_path + " baud=" + std::to_string(wanted.baud) +
               " fmt=" + std::to_string(wanted.data_bits) + "-" + std::to_string(wanted.stop_bits) + "-" +
               std::to_string(wanted.parity_bits));
  return std::nullopt;
}

void SerialTransport::connect(OnData on_data, OnStatus on_status, OnReceived on_received) {
  std::lock_guard lk(lifecycle_mutex_);
  // A transport closed between its lookup and this call, or one already
  // running, starts nothing: no work may outlive the link or run twice.
  if (!open_ || closing_ || !worker_ || running_.exchange(true)) return;

  auto queue = std::make_shared<ChunkQueue>();
  receive_ = std::make_unique<ReceiveLoop>(queue, std::move(on_data), options_.receive, std::move(on_received));
  receive_->start();

  auto handler = [this, on_status = std::move(on_status)](const std::string&, const std::string&) {
    // A read that ends because we are closing is not a lost link.
    if (closing_) return;
    if (on_status) on_status(false);
  };
  SerialWorker* worker = worker_;
  QMetaObject::invokeMethod(
      worker, [worker, queue, handler] { worker->start_reading(queue, handler); }, Qt::QueuedConnection);
}

TransportResult SerialTransport::send(QByteArray data) {
  std::lock_guard order(send_mutex_);
  SerialWorker* worker = nullptr;
  {
    std::lock_guard lk(lifecycle_mutex_);
    if (!open_ || !worker_) return TransportError::send_failed("串口未打开");
    worker = worker_;
  }
  const auto timeout = serial_write_timeout(static_cast<std::size_t>(data.size()), config(), options_.write_margin);
  auto result = std::make_shared<std::promise<TransportResult>>();
  auto done = result->get_future();
  QMetaObject::invokeMethod(
      worker, [worker, data = std::move(data), timeout, result] { worker->write(data, timeout, result); },
      Qt::QueuedConnection);
  // The worker enforces the deadline itself; this guards against a worker
  // thread that no longer answers at all.
  if (done.wait_for(timeout + options_.write_margin) != std::future_status::ready)
    return TransportError::send_failed("write timeout");
  return done.get();
}

std::shared_future<void> SerialTransport::disconnect() {
  std::lock_guard lk(lifecycle_mutex_);
  closing_ = true;
  open_ = false;
  const std::string port = config().port;
  log_line(log_serial(), LogLevel::Info, "串口 " + port + " 已关闭");

  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = done->get_future().share();
  // The receive loop goes first so no piece is handed over after the close;
  // then the port is closed on its own thread. A caller may stop waiting.
  std::shared_ptr<ReceiveLoop> receive(receive_.release());
  running_ = false;
  SerialWorker* worker = (worker_ && thread_ && thread_->isRunning()) ? worker_ : nullptr;
  auto finish = [receive, done, port, worker]() mutable {
    if (receive) receive->stop();
    receive.reset();
    if (worker) worker->close();
    log_line(log_serial(), LogLevel::Info, "串口 " + port + " 已关闭");
    done->set_value();
  };
  if (worker)
    QMetaObject::invokeMethod(worker, std::move(finish), Qt::QueuedConnection);
  else
    finish();
  return future;
}

bool SerialTransport::is_connected() const { return open_.load(); }

void SerialTransport::after_received(std::function<void()> done) {
  // Dropped on any way out (nothing running, the worker gone): then it is called.
  auto mark = std::make_shared<OnceCall>(std::move(done));
  SerialWorker* worker = nullptr;
  {
    std::lock_guard lk(lifecycle_mutex_);
    if (!running_ || closing_ || !worker_) return;
    worker = worker_;
  }
  QMetaObject::invokeMethod(worker, [worker, mark] { worker->push_mark(mark); }, Qt::QueuedConnection);
}

SerialConfig SerialTransport::config() const {
  std::lock_guard lk(config_mutex_);
  return config_;
}

LinkOpener serial_link_opener(SerialTransportOptions options, SerialTransportOpen open) {
  if (!open) {
    open = [options](const SerialConfig& line) -> Expected<TransportPtr> {
      auto transport = SerialTransport::create(line, options);
      if (auto failure = transport->open()) return unexpected(std::move(*failure));
      return TransportPtr(std::move(transport));
    };
  }
  return [open = std::move(open)](const TransportConfig& config) -> Expected<TransportPtr, TransportError> {
    if (!config.serial) return unexpected(TransportError::connection_failed("Missing serial config"));
    const SerialConfig& line = *config.serial;
    if (QString::fromStdString(line.port).trimmed().isEmpty())
      return unexpected(TransportError::connection_failed("串口端口不能为空"));
    auto opened = open(line);
    if (!opened) return unexpected(TransportError::connection_failed(std::move(opened).error()));
    log_connect(LogLevel::Info, "串口连接成功");
    return std::move(*opened);
  };
}

}  // namespace corvexa
