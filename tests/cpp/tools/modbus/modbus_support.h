#pragma once
// What the Modbus tests share: the recording application handle, the modbus
// commands behind the real dispatcher, and the independent peers (pymodbus
// through modbus_peer.py beside this file, and mbpoll) as child processes.
#include <QProcess>
#include <QStringList>
#include <QTcpServer>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/app_handle.h"
#include "api/dispatcher.h"
#include "recording_app.h"
#include "safe_startup/korvanstep_safe_startup.h"
#include "tools/modbus/log.h"
#include "tools/modbus_commands.h"

namespace modbus_test {

using belvarin::AppHandle;
using belvarin::CommandResult;
using belvarin::Expected;
using belvarin::Json;
using belvarin::Status;

using belvarin::test::RecordingApp;

// Log lines of the Modbus tools seen while the watcher lives.
class LogWatch {
 public:
  LogWatch() {
    belvarin::tools::modbus::set_log_observer(
        [this](belvarin::tools::modbus::LogLevel, const std::string&, const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        });
  }
  ~LogWatch() { belvarin::tools::modbus::set_log_observer({}); }
  bool has_prefix(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

namespace gate = belvarin::safe_startup;

struct Commands {
  explicit Commands(gate::SafeSerialMode mode = {}) : startup(std::move(mode)) {
    belvarin::api::CommandRegistry registry;
    belvarin::api::register_modbus_commands(registry);
    dispatcher = std::make_unique<belvarin::api::Dispatcher>(belvarin::CommandHandles{&app, &startup, nullptr},
                                                             std::move(registry),
                                                             [](std::function<void()> t) { t(); });
  }
  CommandResult call(const std::string& name, Json args = Json::object()) {
    CommandResult out;
    dispatcher->dispatch({name, std::move(args), false}, [&](CommandResult r) { out = std::move(r); });
    return out;
  }
  RecordingApp app;
  gate::KorvanstepSerialStartup startup;
  std::unique_ptr<belvarin::api::Dispatcher> dispatcher;
};

inline QString peerScript() { return QStringLiteral(MODBUS_PEER_SCRIPT); }

// A port nothing listens on right now.
inline quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Runs a peer to its end; its stdout lines.
inline std::vector<std::string> runToEnd(const QString& program, const QStringList& args, int limitMs = 20000) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(limitMs);
  std::vector<std::string> lines;
  for (const QByteArray& l : p.readAllStandardOutput().split('\n')) {
    if (!l.trimmed().isEmpty()) lines.push_back(l.trimmed().toStdString());
  }
  return lines;
}

// One pymodbus client run: one parsed JSON answer per operation.
inline std::vector<Json> pymodbusClient(const QString& kind, const QString& target, const QStringList& ops) {
  std::vector<Json> out;
  for (const auto& l : runToEnd("/usr/bin/python3", QStringList{peerScript(), kind, target} + ops)) {
    out.push_back(Json::parse(l, nullptr, false));
  }
  return out;
}

// A peer server that runs until the object dies.
class PeerServer {
 public:
  explicit PeerServer(const QStringList& args) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start("/usr/bin/python3", QStringList{peerScript()} + args);
    while (process_.waitForReadyRead(10000)) {
      if (process_.readAllStandardOutput().contains("ready")) {
        ready_ = true;
        break;
      }
    }
  }
  ~PeerServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool ready() const { return ready_; }

 private:
  QProcess process_;
  bool ready_ = false;
};

inline Json values(std::initializer_list<int> v) {
  Json a = Json::array();
  for (int x : v) a.push_back(x);
  return a;
}

// `count` values made by `f` from their index.
template <typename F>
Json valuesOf(int count, F f) {
  Json a = Json::array();
  for (int i = 0; i < count; ++i) a.push_back(f(i));
  return a;
}

// A client request: the target fields of `base` and the request's own.
inline Json request(Json base, int fc, int address, int quantity, Json vals = nullptr) {
  base["function_code"] = fc;
  base["address"] = address;
  base["quantity"] = quantity;
  if (!vals.is_null()) base["values"] = std::move(vals);
  return base;
}

inline Json ok(Json data = nullptr) { return Json{{"success", true}, {"data", std::move(data)}, {"error", nullptr}}; }
inline Json err(const std::string& text) { return Json{{"success", false}, {"data", nullptr}, {"error", text}}; }

struct TcpClientRig : Commands {
  Json target(quint16 port, int unit = 1) { return Json{{"host", "127.0.0.1"}, {"port", port}, {"unit_id", unit}}; }
  CommandResult send(const Json& req) { return call("modbus_client_request", {{"req", req}}); }
};

struct RtuClientRig : Commands {
  explicit RtuClientRig(std::string port, int baud = 9600) : port_(std::move(port)), baud_(baud) {}
  Json target(int unit = 1) const { return Json{{"port", port_}, {"baud", baud_}, {"unit_id", unit}}; }
  CommandResult send(const Json& req) { return call("modbus_rtu_client_request", {{"req", req}}); }

 private:
  std::string port_;
  int baud_;
};

// The path of the peer's end of a pseudo-terminal pair made in `device`'s folder.
inline QString peerPath(const std::string& device) {
  return QString::fromStdString((std::filesystem::path(device).parent_path() / "peer").string());
}

}  // namespace modbus_test
