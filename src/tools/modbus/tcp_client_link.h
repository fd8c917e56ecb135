#pragma once
// The client side of Modbus TCP framing (the MBAP header), on a QTcpSocket.
//
// Qt SerialBus's TCP client is not used for the client: it matches a reply to
// its request by the transaction id alone, so a reply from another unit is
// handed over as data, and a reply with another transaction id is dropped
// without a word until the server closes ("Reply aborted due to connection
// closure."). Here every field of the reply's header is held against the
// request, and a reply that does not belong to it is reported as what it is.
#include <QByteArray>
#include <QTcpSocket>

#include <cstdint>
#include <optional>
#include <string>

namespace belvarin::tools::modbus {

// The reply's PDU (function code first), or the error text of the exchange:
// a time-out, a socket error, a damaged header, or a reply that belongs to
// another request ("mismatching headers: ", "mismatching function codes: ").
// An exception reply of the right transaction, unit and function comes back
// as its PDU.
struct TcpReply {
  std::optional<std::string> error;
  QByteArray pdu;
};

// Sends `pdu` to `unit` as transaction `transaction` on a connected socket and
// reads the reply; `timeout_ms` bounds the whole wait for it.
TcpReply tcp_exchange(QTcpSocket& socket, std::uint16_t transaction, std::uint8_t unit, const QByteArray& pdu,
                      int timeout_ms);

}  // namespace belvarin::tools::modbus
