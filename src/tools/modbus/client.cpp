#include "tools/modbus/client.h"

#include <QEventLoop>
#include <QModbusReply>
#include <QModbusTcpClient>
#include <QSerialPort>
#include <QTimer>
#include <QVariant>

#include <arpa/inet.h>

#include "serial/port_reservation.h"
#include "serial/ports.h"
#include "tools/modbus/rtu_client_link.h"
#include "tools/modbus/rtu_server.h"

namespace belvarin::tools::modbus {
namespace {

// A last guard around Qt's own reply time-out, so a call can never hang.
constexpr int kGuardMarginMs = 2000;

Json response(bool success, Json data, Json error) {
  Json r = Json::object();
  r["success"] = success;
  r["data"] = std::move(data);
  r["error"] = std::move(error);
  return r;
}
Json failure(const std::string& text) { return response(false, nullptr, text); }

void appendWord(QByteArray& out, std::uint16_t v) {
  out.append(static_cast<char>(v >> 8));
  out.append(static_cast<char>(v & 0xFF));
}

std::uint16_t word(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]));
}

// The request PDU's data for a served function code; nullopt for any other.
std::optional<QByteArray> requestData(const ExchangeRequest& r) {
  const std::vector<std::uint16_t> values = r.values.value_or(std::vector<std::uint16_t>{});
  QByteArray d;
  appendWord(d, r.address);
  switch (r.functionCode) {
    case 1:
    case 2:
    case 3:
    case 4: appendWord(d, r.quantity); return d;
    case 5: appendWord(d, !values.empty() && values[0] != 0 ? 0xFF00 : 0x0000); return d;
    case 6: appendWord(d, values.empty() ? 0 : values[0]); return d;
    case 15: {
      appendWord(d, static_cast<std::uint16_t>(values.size()));
      QByteArray bits(static_cast<qsizetype>((values.size() + 7) / 8), '\0');
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] != 0) bits[static_cast<qsizetype>(i / 8)] |= static_cast<char>(1 << (i % 8));
      }
      d.append(static_cast<char>(bits.size()));
      d.append(bits);
      return d;
    }
    case 16:
      appendWord(d, static_cast<std::uint16_t>(values.size()));
      d.append(static_cast<char>(values.size() * 2));
      for (auto v : values) appendWord(d, v);
      return d;
    default: return std::nullopt;
  }
}

// The reply's data onto `ModbusResponse`.
Json decodeReply(const ExchangeRequest& r, const QModbusResponse& reply) {
  const auto gotFc = static_cast<int>(reply.functionCode());
  if (gotFc != r.functionCode) {
    return failure("mismatching function codes: request " + std::to_string(r.functionCode) + ", response " +
                   std::to_string(gotFc));
  }
  const QByteArray d = reply.data();
  if (r.functionCode >= 5) return response(true, nullptr, nullptr);
  if (d.isEmpty() || static_cast<std::uint8_t>(d[0]) != d.size() - 1) {
    return failure("invalid response: the byte count does not match the data");
  }
  Json data = Json::array();
  if (r.functionCode <= 2) {
    if ((d.size() - 1) * 8 < r.quantity) return failure("invalid response: fewer bits than requested");
    for (int i = 0; i < r.quantity; ++i) data.push_back((static_cast<std::uint8_t>(d[1 + i / 8]) >> (i % 8)) & 1);
  } else {
    if ((d.size() - 1) % 2 != 0) return failure("invalid response: odd register byte count");
    for (int at = 1; at + 1 < d.size(); at += 2) data.push_back(word(d, at));
  }
  return response(true, std::move(data), nullptr);
}

// One exchange on an attached client; the function code decides whether anything is sent.
Json runExchange(QModbusClient& client, int unitId, const ExchangeRequest& r) {
  const auto data = requestData(r);
  if (!data) return failure("Unsupported function code");
  QModbusReply* reply =
      client.sendRawRequest(QModbusRequest(static_cast<QModbusPdu::FunctionCode>(r.functionCode), *data), unitId);
  if (reply == nullptr) return failure(client.errorString().toStdString());
  std::unique_ptr<QModbusReply> owned(reply);
  if (!reply->isFinished()) {
    QEventLoop loop;
    QObject::connect(reply, &QModbusReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(client.timeout() + kGuardMarginMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (!reply->isFinished()) return failure("Request timeout.");
  const QModbusResponse raw = reply->rawResult();
  if (raw.isException()) return failure("Modbus Exception: " + exception_name(raw.exceptionCode()));
  if (reply->error() != QModbusDevice::NoError) return failure(reply->errorString().toStdString());
  return decodeReply(r, raw);
}

// One exchange over the RTU framing of rtu_client_link.h.
Json runRtuExchange(QSerialPort& port, std::uint8_t unitId, const ExchangeRequest& r) {
  const auto data = requestData(r);
  if (!data) return failure("Unsupported function code");
  QByteArray pdu;
  pdu.append(static_cast<char>(r.functionCode));
  pdu.append(*data);
  const RtuReply reply = rtu_exchange(port, unitId, pdu, kRtuReplyTimeoutMs);
  if (reply.error) return failure(*reply.error);
  const auto fc = static_cast<std::uint8_t>(reply.pdu[0]);
  if (fc & 0x80) return failure("Modbus Exception: " + exception_name(static_cast<std::uint8_t>(reply.pdu[1])));
  return decodeReply(r, QModbusResponse(static_cast<QModbusPdu::FunctionCode>(fc), reply.pdu.mid(1)));
}

// "{host}:{port}" as a literal socket address: dotted IPv4, or IPv6 in brackets.
std::optional<std::string> literalHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, inner.c_str(), &a6) == 1) return inner;
    return std::nullopt;
  }
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return host;
  return std::nullopt;
}

}  // namespace

std::string exception_name(std::uint8_t code) {
  switch (code) {
    case 1: return "IllegalFunction";
    case 2: return "IllegalDataAddress";
    case 3: return "IllegalDataValue";
    case 4: return "ServerDeviceFailure";
    case 5: return "Acknowledge";
    case 6: return "ServerDeviceBusy";
    case 8: return "MemoryParityError";
    case 10: return "GatewayPathUnavailable";
    case 11: return "GatewayTargetDevice";
    default: return "Custom(" + std::to_string(code) + ")";
  }
}

ClientOutcome rtu_client_request(bool production, const std::string& port, std::uint32_t baud, std::uint8_t unitId,
                                 const ExchangeRequest& request) {
  if (!production) return {kSerialDisabledText, nullptr};
  const std::string failed = "Failed to open port " + port + ": ";
  auto reservation = corvexa::PortReservation::try_acquire(port);
  if (!reservation) return {failed + "Device or resource busy: the port is already in use", nullptr};
  if (auto holder = corvexa::foreign_port_holder(port)) {
    return {failed + "Device or resource busy: the port is " + corvexa::describe_foreign_holder(*holder), nullptr};
  }
  QSerialPort serial;
  serial.setPortName(QString::fromStdString(corvexa::serial_open_path(port)));
  serial.setBaudRate(static_cast<qint32>(baud));
  serial.setDataBits(QSerialPort::Data8);
  serial.setParity(QSerialPort::NoParity);
  serial.setStopBits(QSerialPort::OneStop);
  serial.setFlowControl(QSerialPort::NoFlowControl);
  if (!serial.open(QIODevice::ReadWrite)) {
    const std::string error = serial.errorString().toStdString();
    return {failed + (error.empty() ? std::string("cannot open the port") : error), nullptr};
  }
  Json out = runRtuExchange(serial, unitId, request);
  serial.close();
  return {std::nullopt, std::move(out)};
}

ClientOutcome tcp_client_request(const std::string& host, std::uint16_t port, std::uint8_t unitId,
                                 const ExchangeRequest& request) {
  const auto address = literalHost(host);
  if (!address) return {"Invalid address: invalid socket address syntax", nullptr};

  QModbusTcpClient client;
  client.setConnectionParameter(QModbusDevice::NetworkAddressParameter, QString::fromStdString(*address));
  client.setConnectionParameter(QModbusDevice::NetworkPortParameter, static_cast<int>(port));
  client.setTimeout(kTcpReplyTimeoutMs);
  client.setNumberOfRetries(0);

  std::string connectError;
  {
    QEventLoop loop;
    QObject::connect(&client, &QModbusDevice::stateChanged, &loop, [&](QModbusDevice::State s) {
      if (s == QModbusDevice::ConnectedState || s == QModbusDevice::UnconnectedState) loop.quit();
    });
    QObject::connect(&client, &QModbusDevice::errorOccurred, &loop, [&](QModbusDevice::Error e) {
      if (e != QModbusDevice::NoError) {
        connectError = client.errorString().toStdString();
        loop.quit();
      }
    });
    QTimer::singleShot(kTcpConnectTimeoutMs, &loop, [&] {
      connectError = "Connection timed out";
      loop.quit();
    });
    if (client.connectDevice() && client.state() != QModbusDevice::ConnectedState &&
        client.state() != QModbusDevice::UnconnectedState) {
      loop.exec();
    }
  }
  if (client.state() != QModbusDevice::ConnectedState) {
    client.disconnectDevice();
    if (connectError.empty()) connectError = client.errorString().toStdString();
    return {"Connection failed: " + connectError, nullptr};
  }
  Json out = runExchange(client, unitId, request);
  client.disconnectDevice();
  return {std::nullopt, std::move(out)};
}

}  // namespace belvarin::tools::modbus
