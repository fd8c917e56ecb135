/*
 * Runs at most one current Modbus slave on a serial port, in a thread of its own. A start reserves
 * the port, opens it inside the new thread through a blocking call and makes the run current only
 * when that worked. A stop and a port failure both end in closeInThread, which runs in that
 * thread; callers see the result through the atomic ended flag. A run whose thread does not finish
 * in time is parked in g_retired until a later start or stop finds it finished.
 */
#include "tools/modbus/rtu_server.h"

#include <QModbusRtuSerialServer>
#include <QSerialPort>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "api/app_handle.h"
#include "serial/port_reservation.h"
#include "serial/ports.h"
#include "tools/modbus/log.h"
#include "tools/modbus/register_store.h"

namespace belvarin::tools::modbus {
namespace {

// How long a stop waits for the port to be closed before it answers.
constexpr auto kStopWaitMs = 2000;

// Qt frames, checks the CRC and filters on the unit id; the store answers.
class Slave : public QModbusRtuSerialServer {
 public:
  Slave(AppHandle& app, std::shared_ptr<RegisterStore> store) : app_(app), store_(std::move(store)) {}

 protected:
  QModbusResponse processRequest(const QModbusPdu& request) override {
    // Qt hands over the function code and the data apart, while the store takes one PDU with the
    // code in front.
    QByteArray pdu;
    pdu.append(static_cast<char>(request.functionCode()));
    pdu.append(request.data());
    const QByteArray answer = store_->serve(pdu, [this] { app_.emit_event(kRtuServerUpdateEvent, nullptr); });
    const auto fc = static_cast<std::uint8_t>(answer[0]);
    // A set high bit marks an exception: the answer 83 02 (hex) becomes function code 3 with
    // exception code 2.
    if (fc & 0x80) {
      return QModbusExceptionResponse(static_cast<QModbusPdu::FunctionCode>(fc & 0x7F),
                                      static_cast<QModbusPdu::ExceptionCode>(static_cast<std::uint8_t>(answer[1])));
    }
    return QModbusResponse(static_cast<QModbusPdu::FunctionCode>(fc), answer.mid(1));
  }

 private:
  AppHandle& app_;
  std::shared_ptr<RegisterStore> store_;
};

// A run is dropped only once its thread has finished, so queued calls to its
// context can never reach a deleted object.
struct Run {
  ~Run() { delete context; }
  std::unique_ptr<QThread> thread;
  QObject* context = nullptr;  // lives in the thread; deleted with the run
  Slave* slave = nullptr;      // lives in the thread; deleted there
  std::optional<corvexa::PortReservation> reservation;
  // Written in the run's thread and read by callers under g_state, hence atomic.
  std::atomic<bool> ended{false};
  bool stopping = false;  // thread side only
  RtuServerStatus status;
};

// Never destroyed: a slave still running when the process exits must not be
// torn down by static destructors after Qt is gone.
std::mutex g_state;
std::shared_ptr<Run>& g_current = *new std::shared_ptr<Run>();
std::vector<std::shared_ptr<Run>>& g_retired = *new std::vector<std::shared_ptr<Run>>();

// Ends a run from inside its thread: closes the port, then gives it back.
void closeInThread(Run& run) {
  // Set first, so that an error signalled while the device disconnects does not start a second
  // close.
  run.stopping = true;
  if (run.slave) {
    run.slave->disconnectDevice();
    // Deferred, because this may run inside a signal of the slave itself; the deletion happens at
    // the latest when the thread finishes.
    run.slave->deleteLater();
    run.slave = nullptr;
  }
  // The order matters: the reservation goes back only after the port is closed, and ended is set
  // after that, so a start that sees ended does not meet this run's own reservation.
  if (run.reservation) run.reservation->release();
  run.ended = true;
  run.thread->quit();
}

void reapRetired() {
  // Dropping a Run destroys its QThread, which must not be running then. Callers hold g_state.
  std::erase_if(g_retired, [](const std::shared_ptr<Run>& r) { return r->thread->isFinished(); });
}

// Asks the run to close its port and waits a bounded time for it.
void retire(std::shared_ptr<Run> run) {
  // The queued call gets a plain pointer so that the run's own thread never holds the last
  // reference and destroys the QThread it runs on. The pointer stays valid because the run is
  // kept, here or in g_retired, until the thread finishes.
  Run* raw = run.get();
  QMetaObject::invokeMethod(run->context, [raw] {
    if (!raw->stopping) closeInThread(*raw);
  });
  if (!run->thread->wait(kStopWaitMs)) g_retired.push_back(std::move(run));
}

}  // namespace

std::optional<std::string> start_rtu_server(AppHandle& app, bool production, const std::string& port,
                                            std::uint32_t baud, std::uint8_t unitId) {
  if (!production) return kSerialDisabledText;
  std::lock_guard lock(g_state);
  reapRetired();
  if (g_current && !g_current->ended) return "RTU Server is already running";
  // After a port failure the ended run is still current; its thread is collected here before a new
  // run replaces it.
  if (g_current) {
    retire(std::move(g_current));
    g_current.reset();
  }

  const std::string failed = "Failed to open port " + port + ": ";
  auto reservation = corvexa::PortReservation::try_acquire(port);
  if (!reservation) return failed + "Device or resource busy: the port is already in use";
  if (auto holder = corvexa::foreign_port_holder(port)) {
    return failed + "Device or resource busy: the port is " + corvexa::describe_foreign_holder(*holder);
  }

  auto run = std::make_shared<Run>();
  run->status = {port, baud, unitId};
  run->reservation = std::move(reservation);
  run->thread = std::make_unique<QThread>();
  run->thread->setObjectName("modbus-rtu-server");
  run->context = new QObject();
  run->context->moveToThread(run->thread.get());
  run->thread->start();

  bool opened = false;
  std::string error;
  Run* raw = run.get();
  auto store = rtu_store();
  // The slave must be created in the thread it will live in. The call blocks until the lambda
  // returns, so the locals captured by reference outlive it, and closeInThread does not take
  // g_state, which the caller holds meanwhile.
  QMetaObject::invokeMethod(
      run->context,
      [&, raw] {
        raw->slave = new Slave(app, store);
        Slave* slave = raw->slave;
        slave->setServerAddress(unitId);
        slave->setConnectionParameter(QModbusDevice::SerialPortNameParameter,
                                      QString::fromStdString(corvexa::serial_open_path(port)));
        slave->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, static_cast<qint64>(baud));
        slave->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
        slave->setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
        slave->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
        opened = slave->connectDevice() && slave->state() == QModbusDevice::ConnectedState;
        if (!opened) {
          error = slave->errorString().toStdString();
          closeInThread(*raw);
          return;
        }
        // Connected only after a successful open, so a failed open is reported through the return
        // value and not logged here as well.
        QObject::connect(slave, &QModbusDevice::errorOccurred, slave, [raw](QModbusDevice::Error e) {
          if (raw->stopping || e == QModbusDevice::NoError) return;
          log_line(LogLevel::Error, kRtuLogTarget,
                   "Modbus RTU server error: " + (raw->slave ? raw->slave->errorString().toStdString() : std::string()));
          closeInThread(*raw);
        });
      },
      Qt::BlockingQueuedConnection);
  if (!opened) {
    if (!run->thread->wait(kStopWaitMs)) g_retired.push_back(run);
    return failed + (error.empty() ? std::string("cannot open the port") : error);
  }
  log_line(LogLevel::Info, kRtuLogTarget,
           "Starting Modbus RTU server on " + port + " at " + std::to_string(baud) + " baud (Slave ID: " +
               std::to_string(unitId) + ")");
  g_current = std::move(run);
  return std::nullopt;
}

std::optional<std::string> stop_rtu_server() {
  std::lock_guard lock(g_state);
  reapRetired();
  // A run that ended by itself counts as not running, yet is still collected.
  if (!g_current || g_current->ended) {
    if (g_current) retire(std::move(g_current));
    g_current.reset();
    return "RTU Server is not running";
  }
  log_line(LogLevel::Info, kRtuLogTarget, "Modbus RTU server stopping...");
  retire(std::move(g_current));
  g_current.reset();
  return std::nullopt;
}

std::optional<RtuServerStatus> rtu_server_status() {
  std::lock_guard lock(g_state);
  if (!g_current || g_current->ended) return std::nullopt;
  return g_current->status;
}

}  // namespace belvarin::tools::modbus
