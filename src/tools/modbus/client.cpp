#include "tools/modbus/client.h"

#include <QTcpSocket>
#include <QSerialPort>
#include <QVariant>

#include <arpa/inet.h>

#include <cstdio>

#include "serial/port_reservation.h"
#include "serial/ports.h"
#include "tools/modbus/request_rules.h"
#include "tools/modbus/rtu_client_link.h"
#include "tools/modbus/rtu_server.h"
#include "tools/modbus/tcp_client_link.h"

namespace belvarin::tools::modbus {
namespace {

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

const char* itemName(int functionCode) {
  switch (functionCode) {
    case 1: return "coils";
    case 2: return "discrete inputs";
    default: return "registers";
  }
}

// How an echoed write field reads in an error text: a coil's state, a
// register's value in decimal and hex, or a count.
std::string echoField(int functionCode, std::uint16_t v) {
  if (functionCode == 5) {
    if (v == 0xFF00) return "value ON";
    if (v == 0x0000) return "value OFF";
  }
  if (functionCode == 15 || functionCode == 16) return "quantity " + std::to_string(v);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", v);
  return "value " + std::to_string(v) + " (" + hex + ")";
}

// A write reply counts only when it echoes what was sent: the address and the
// value (codes 5, 6) or the address and the quantity (codes 15, 16). A slave
// that echoes anything else has not done the write that was asked.
Json decodeWriteReply(const ExchangeRequest& r, const QByteArray& sent, const QByteArray& d) {
  if (d.size() != 4) {
    return failure("invalid response: a write reply of " + std::to_string(d.size()) + " data bytes, 4 expected");
  }
  if (d == sent.left(4)) return response(true, nullptr, nullptr);
  const int fc = r.functionCode;
  return failure("invalid response: the reply does not echo the write: sent address " +
                 std::to_string(word(sent, 0)) + " " + echoField(fc, word(sent, 2)) + ", reply address " +
                 std::to_string(word(d, 0)) + " " + echoField(fc, word(d, 2)));
}

// The data of a read reply to `r` (its function code already matched by the
// link) onto `ModbusResponse`: a byte count that disagrees with the quantity
// asked or with the bytes that follow is an error, never data.
Json decodeReadReply(const ExchangeRequest& r, const QByteArray& d) {
  if (d.isEmpty() || static_cast<std::uint8_t>(d[0]) != d.size() - 1) {
    return failure("invalid response: the byte count does not match the data");
  }
  const int byteCount = static_cast<std::uint8_t>(d[0]);
  const int expected = r.functionCode <= 2 ? (r.quantity + 7) / 8 : r.quantity * 2;
  if (byteCount != expected) {
    return failure("invalid response: byte count " + std::to_string(byteCount) + " for " + std::to_string(r.quantity) +
                   " " + itemName(r.functionCode) + " requested (" + std::to_string(expected) + " expected)");
  }
  Json data = Json::array();
  if (r.functionCode <= 2) {
    for (int i = 0; i < r.quantity; ++i) data.push_back((static_cast<std::uint8_t>(d[1 + i / 8]) >> (i % 8)) & 1);
  } else {
    for (int at = 1; at + 1 < d.size(); at += 2) data.push_back(word(d, at));
  }
  return response(true, std::move(data), nullptr);
}

// One exchange over a link's framing: `exchange` sends the request's PDU and
// returns the link's reply (rtu_client_link.h, tcp_client_link.h), which has
// already been held against the request's unit and function.
template <typename Exchange>
Json runExchange(const ExchangeRequest& r, Exchange&& exchange) {
  const auto data = requestData(r);
  if (!data) return failure("Unsupported function code");
  QByteArray pdu;
  pdu.append(static_cast<char>(r.functionCode));
  pdu.append(*data);
  const auto reply = exchange(pdu);
  if (reply.error) return failure(*reply.error);
  const auto fc = static_cast<std::uint8_t>(reply.pdu[0]);
  if (fc & 0x80) return failure("Modbus Exception: " + exception_name(static_cast<std::uint8_t>(reply.pdu[1])));
  const QByteArray replyData = reply.pdu.mid(1);
  return r.functionCode >= 5 ? decodeWriteReply(r, *data, replyData) : decodeReadReply(r, replyData);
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
  if (auto refusal = request_refusal(request)) return {std::move(refusal), nullptr};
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
  Json out = runExchange(request, [&](const QByteArray& pdu) {
    return rtu_exchange(serial, unitId, pdu, kRtuReplyTimeoutMs);
  });
  serial.close();
  return {std::nullopt, std::move(out)};
}

ClientOutcome tcp_client_request(const std::string& host, std::uint16_t port, std::uint8_t unitId,
                                 const ExchangeRequest& request) {
  if (auto refusal = request_refusal(request)) return {std::move(refusal), nullptr};
  const auto address = literalHost(host);
  if (!address) return {"Invalid address: invalid socket address syntax", nullptr};

  QTcpSocket socket;
  socket.connectToHost(QString::fromStdString(*address), port);
  if (!socket.waitForConnected(kTcpConnectTimeoutMs)) {
    const std::string error = socket.error() == QAbstractSocket::SocketTimeoutError
                                  ? std::string("Connection timed out")
                                  : socket.errorString().toStdString();
    socket.abort();
    return {"Connection failed: " + error, nullptr};
  }
  // One connection carries one request, so its transaction number is fixed.
  Json out = runExchange(request, [&](const QByteArray& pdu) {
    return tcp_exchange(socket, 1, unitId, pdu, kTcpReplyTimeoutMs);
  });
  socket.disconnectFromHost();
  return {std::nullopt, std::move(out)};
}

}  // namespace belvarin::tools::modbus
