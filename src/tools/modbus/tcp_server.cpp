/*
 * Serves Modbus TCP requests from the TCP register store, on one server thread that does all
 * socket work. Each accepted socket gets a Connection that gathers bytes; read cuts whole frames
 * out of it, passes the PDU to the store and writes the answer back. The start, stop and port
 * functions hold g_lifecycle and reach the listener through inThread, which blocks until the
 * server thread has done the work. A server must go through tearDown before its RunningServer is
 * destroyed, since the thread is still running until then.
 */
#include "tools/modbus/tcp_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "api/app_handle.h"
#include "tools/modbus/log.h"
#include "tools/modbus/register_store.h"

namespace belvarin::tools::modbus {
namespace {

constexpr int kMbapHeaderBytes = 7;
// The length field counts the unit identifier and the PDU (at most 253 bytes).
constexpr int kMaxLengthField = 254;

std::uint16_t word(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]));
}

void logError(const std::string& text) { log_line(LogLevel::Error, kTcpLogTarget, text); }

// One accepted connection: its socket and the bytes of an incomplete frame.
struct Connection {
  // Turns null when the socket is deleted, so it can be tested before use. It does not own the
  // socket.
  QPointer<QTcpSocket> socket;
  QByteArray pending;
};

// Lives in the server thread: created, used and torn down there only.
class Listener {
 public:
  Listener(AppHandle& app, std::shared_ptr<RegisterStore> store) : app_(app), store_(std::move(store)) {}

  bool listen(std::uint16_t port, std::string& error) {
    server_ = std::make_unique<QTcpServer>();
    if (!server_->listen(QHostAddress::AnyIPv4, port)) {
      error = server_->errorString().toStdString();
      server_.reset();
      return false;
    }
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] { accept(); });
    // Closes the listening socket only; accepted connections go on until shutdown. ended_ lets the
    // next start replace this server.
    QObject::connect(server_.get(), &QTcpServer::acceptError, server_.get(), [this](QAbstractSocket::SocketError) {
      logError("Modbus server error: " + server_->errorString().toStdString());
      server_->close();
      ended_ = true;
    });
    return true;
  }

  // Also 0 once an accept error has closed the server, as Qt reports no port when not listening.
  std::uint16_t port() const { return server_ ? server_->serverPort() : 0; }
  bool ended() const { return ended_; }

  // Closes the listener and every accepted connection: a stopped server
  // answers nobody, so the page's "stopped" is the truth.
  void shutdown() {
    if (server_) server_->close();
    for (auto& c : connections_) {
      if (c->socket) {
        // The slots go first: abort would otherwise signal disconnected, and forget would erase
        // from connections_ while this loop walks it.
        c->socket->disconnect();
        c->socket->abort();
        delete c->socket.data();
      }
    }
    connections_.clear();
    server_.reset();
  }

 private:
  void accept() {
    // One newConnection signal may stand for several waiting clients.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      // Without a parent the socket no longer dies with server_, so forget or shutdown must delete
      // it.
      socket->setParent(nullptr);
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      auto c = std::make_shared<Connection>();
      c->socket = socket;
      connections_.push_back(c);
      // The slots share ownership of the Connection, so it outlives forget, which can run in the
      // middle of read when fail aborts the socket.
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { read(*c); });
      QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, c](QAbstractSocket::SocketError e) {
        // A client that closes its side is the normal end of a connection.
        if (e != QAbstractSocket::RemoteHostClosedError && c->socket) {
          fail(*c, c->socket->errorString().toStdString());
        }
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] { forget(c); });
    }
  }

  void forget(const std::shared_ptr<Connection>& c) {
    std::erase(connections_, c);
    // Called from the socket's own signal, so the deletion is deferred.
    if (c->socket) c->socket->deleteLater();
  }

  void fail(Connection& c, const std::string& reason) {
    logError("Modbus process error: " + reason);
    // Aborting signals disconnected, which leads to forget; read returns right after a failure for
    // that reason.
    if (c.socket) c.socket->abort();
  }

  void read(Connection& c) {
    if (!c.socket) return;
    c.pending += c.socket->readAll();
    // One delivery may hold several requests or part of one; a partial frame stays in pending for
    // the next readyRead.
    while (c.pending.size() >= kMbapHeaderBytes) {
      const std::uint16_t transaction = word(c.pending, 0);
      const std::uint16_t protocol = word(c.pending, 2);
      const std::uint16_t length = word(c.pending, 4);
      const auto unit = static_cast<std::uint8_t>(c.pending[6]);
      if (protocol != 0) return fail(c, "invalid protocol identifier " + std::to_string(protocol) + " (expected 0)");
      if (length < 2 || length > kMaxLengthField) return fail(c, "invalid length field " + std::to_string(length));
      // The length field starts counting after the first six bytes: length 6 makes a frame of 12
      // bytes, of which the PDU is 5.
      if (c.pending.size() < 6 + length) return;
      const QByteArray pdu = c.pending.mid(kMbapHeaderBytes, length - 1);
      c.pending.remove(0, 6 + length);
      const auto fc = static_cast<std::uint8_t>(pdu[0]);
      if (fc >= 0x80) return fail(c, "invalid function code 0x" + QByteArray(1, static_cast<char>(fc)).toHex().toStdString());

      const QByteArray answer = store_->serve(pdu, [this] { app_.emit_event(kTcpServerUpdateEvent, nullptr); });
      QByteArray frame;
      frame.reserve(kMbapHeaderBytes + answer.size());
      // The unit is counted in, so an answer of 2 bytes gets a length of 3. Transaction and unit
      // are echoed from the request.
      const std::uint16_t answerLength = static_cast<std::uint16_t>(answer.size() + 1);
      const char header[kMbapHeaderBytes] = {static_cast<char>(transaction >> 8), static_cast<char>(transaction & 0xFF),
                                             0, 0,
                                             static_cast<char>(answerLength >> 8), static_cast<char>(answerLength & 0xFF),
                                             static_cast<char>(unit)};
      frame.append(header, kMbapHeaderBytes);
      frame.append(answer);
      if (c.socket->write(frame) != frame.size()) return fail(c, "write failed: " + c.socket->errorString().toStdString());
    }
  }

  AppHandle& app_;
  std::shared_ptr<RegisterStore> store_;
  std::unique_ptr<QTcpServer> server_;
  std::vector<std::shared_ptr<Connection>> connections_;
  // Written and read in the server thread, callers asking through inThread, so it needs no atomic.
  bool ended_ = false;
};

struct RunningServer {
  std::unique_ptr<QThread> thread;
  std::unique_ptr<QObject> context;  // lives in the thread; queued calls run there
  std::unique_ptr<Listener> listener;
};

// Never destroyed: a server still running when the process exits must not be
// torn down by static destructors after Qt is gone.
std::mutex g_lifecycle;
std::unique_ptr<RunningServer>& g_running = *new std::unique_ptr<RunningServer>();

// Runs `work` in the server's thread and waits for it.
template <typename F>
void inThread(RunningServer& r, F&& work) {
  // Calling this from the server thread itself would deadlock.
  QMetaObject::invokeMethod(r.context.get(), std::forward<F>(work), Qt::BlockingQueuedConnection);
}

void tearDown(std::unique_ptr<RunningServer> r) {
  inThread(*r, [&] {
    r->listener->shutdown();
    r->listener.reset();
  });
  // Deferred deletions still pending run when the thread finishes.
  r->context.release()->deleteLater();
  r->thread->quit();
  // The QThread is destroyed on return and must have finished by then.
  r->thread->wait();
}

}  // namespace

std::optional<std::string> start_tcp_server(AppHandle& app, std::uint16_t port) {
  const std::string address = "0.0.0.0:" + std::to_string(port);
  auto store = tcp_store();
  std::lock_guard lock(g_lifecycle);
  if (g_running) {
    bool ended = false;
    inThread(*g_running, [&] { ended = g_running->listener->ended(); });
    if (!ended) return "Server is already running";
    // The move leaves g_running empty, so a failed bind below leaves no server running.
    tearDown(std::move(g_running));
  }

  auto r = std::make_unique<RunningServer>();
  r->thread = std::make_unique<QThread>();
  r->thread->setObjectName("modbus-tcp-server");
  r->context = std::make_unique<QObject>();
  r->context->moveToThread(r->thread.get());
  r->thread->start();
  // The constructor makes no Qt object, so it may run in this thread; listen creates the
  // QTcpServer in the server thread.
  r->listener = std::make_unique<Listener>(app, store);
  bool ok = false;
  std::string error;
  inThread(*r, [&] { ok = r->listener->listen(port, error); });
  if (!ok) {
    tearDown(std::move(r));
    return "Failed to bind to " + address + ": " + error;
  }
  log_line(LogLevel::Info, kTcpLogTarget, "Starting Modbus TCP server on " + address);
  g_running = std::move(r);
  return std::nullopt;
}

std::optional<std::string> stop_tcp_server() {
  std::lock_guard lock(g_lifecycle);
  if (!g_running) return "Server is not running";
  log_line(LogLevel::Info, kTcpLogTarget, "Modbus server stopping...");
  tearDown(std::move(g_running));
  return std::nullopt;
}

std::uint16_t tcp_server_port() {
  std::lock_guard lock(g_lifecycle);
  if (!g_running) return 0;
  std::uint16_t port = 0;
  // Asks the listener for the bound port, so a start with port 0 yields the port the system chose.
  inThread(*g_running, [&] { port = g_running->listener->port(); });
  return port;
}

}  // namespace belvarin::tools::modbus
