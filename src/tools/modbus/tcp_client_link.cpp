/*
 * Carries out one Modbus TCP request and reply on a connected socket, blocking the caller.
 * tcp_exchange sends the header and PDU, then reads the reply in two steps, the seven header bytes
 * and then as many bytes as the length field announces. read_exactly does both reads against one
 * shared deadline, so a slow header leaves less time for the body.
 */
#include "tools/modbus/tcp_client_link.h"

#include <QDeadlineTimer>

namespace belvarin::tools::modbus {
namespace {

constexpr int kHeaderBytes = 7;  // transaction, protocol, length, unit
// The length field counts the unit identifier and the PDU (at most 253 bytes).
constexpr int kMaxLengthField = 254;

std::uint16_t header_word(const QByteArray& b, int at) {
  // Bytes go through uint8_t because a signed char would extend its sign over the high byte: 01 F4
  // (hex) reads as 500.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]));
}

void append_header_word(QByteArray& out, std::uint16_t v) {
  out.append(static_cast<char>(v >> 8));
  out.append(static_cast<char>(v & 0xFF));
}

// Reads exactly `n` bytes before `deadline`; the error text otherwise.
// `before` is how many bytes of the reply came earlier, for that text.
std::optional<std::string> read_exactly(QTcpSocket& socket, QByteArray& out, int n, const QDeadlineTimer& deadline,
                                        int before) {
  while (out.size() < n) {
    // Buffered bytes are taken before the state and the deadline are looked at, so a reply that
    // came in just before the server closed still counts.
    if (socket.bytesAvailable() > 0) {
      out.append(socket.read(n - out.size()));
      continue;
    }
    // With before at 7 and two body bytes read, the text reports 9 bytes of the reply.
    const auto got = before + out.size();
    if (socket.state() != QAbstractSocket::ConnectedState) {
      if (got == 0) return std::string("Connection closed by the server before a reply");
      return "Connection closed by the server after " + std::to_string(got) + " bytes of the reply";
    }
    const auto left = deadline.remainingTime();
    if (left == 0) {
      if (got == 0) return std::string("Request timeout.");
      return "Request timeout: the reply stopped after " + std::to_string(got) + " bytes";
    }
    // A time-out or the server's close is answered above; any other failure here.
    if (!socket.waitForReadyRead(static_cast<int>(left)) && socket.bytesAvailable() == 0 &&
        socket.state() == QAbstractSocket::ConnectedState && socket.error() != QAbstractSocket::SocketTimeoutError) {
      return "Read error: " + socket.errorString().toStdString();
    }
  }
  return std::nullopt;
}

}  // namespace

TcpReply tcp_exchange(QTcpSocket& socket, std::uint16_t transaction, std::uint8_t unit, const QByteArray& pdu,
                      int timeout_ms) {
  QByteArray adu;
  append_header_word(adu, transaction);
  append_header_word(adu, 0);  // the Modbus protocol
  // The unit byte counts too: a PDU of 5 bytes gives a length of 6.
  append_header_word(adu, static_cast<std::uint16_t>(pdu.size() + 1));
  adu.append(static_cast<char>(unit));
  adu.append(pdu);
  if (socket.write(adu) != adu.size()) return {"Write error: " + socket.errorString().toStdString(), {}};

  const QDeadlineTimer deadline(timeout_ms);
  while (socket.bytesToWrite() > 0) {
    const auto left = deadline.remainingTime();
    if (left == 0 || !socket.waitForBytesWritten(static_cast<int>(left))) {
      return {"Write error: " + socket.errorString().toStdString(), {}};
    }
  }

  QByteArray header;
  if (auto e = read_exactly(socket, header, kHeaderBytes, deadline, 0)) return {std::move(e), {}};
  const std::uint16_t reply_transaction = header_word(header, 0);
  const std::uint16_t reply_protocol = header_word(header, 2);
  const std::uint16_t length = header_word(header, 4);
  const auto reply_unit = static_cast<std::uint8_t>(header[6]);
  // A late reply to an earlier request shows up here by its other transaction id.
  if (reply_transaction != transaction) {
    return {"mismatching headers: request transaction " + std::to_string(transaction) + ", response transaction " +
                std::to_string(reply_transaction),
            {}};
  }
  if (reply_protocol != 0) {
    return {"mismatching headers: request protocol 0, response protocol " + std::to_string(reply_protocol), {}};
  }
  if (reply_unit != unit) {
    return {"mismatching headers: request unit " + std::to_string(unit) + ", response unit " +
                std::to_string(reply_unit),
            {}};
  }
  // The lower bound ensures a function code in the body, which body[0] below relies on.
  if (length < 2 || length > kMaxLengthField) {
    return {"invalid response: a header length of " + std::to_string(length), {}};
  }
  QByteArray body;
  // The unit, counted by the length field, was already read with the header, hence one byte less.
  if (auto e = read_exactly(socket, body, length - 1, deadline, kHeaderBytes)) return {std::move(e), {}};

  const auto sent_fc = static_cast<std::uint8_t>(pdu[0]);
  const auto reply_fc = static_cast<std::uint8_t>(body[0]);
  // The mask lets an exception through: 83 (hex) matches a request of function code 3. The
  // request's pdu must not be empty.
  if ((reply_fc & 0x7F) != sent_fc) {
    return {"mismatching function codes: request " + std::to_string(sent_fc) + ", response " +
                std::to_string(reply_fc),
            {}};
  }
  // An exception reply is the function code and one exception code.
  if ((reply_fc & 0x80) != 0 && body.size() != 2) {
    return {"invalid response: an exception reply of " + std::to_string(body.size()) + " bytes", {}};
  }
  return {std::nullopt, body};
}

}  // namespace belvarin::tools::modbus
