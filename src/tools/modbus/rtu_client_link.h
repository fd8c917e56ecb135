#pragma once
// The client side of Modbus RTU framing, on a QSerialPort.
//
// Qt SerialBus's RTU client is not used for the client: its time-out bounds
// the whole reply rather than the silence between its bytes, so a long read
// at a slow line rate (125 registers at 4800 baud take about 0.53 s on the
// wire) fails although the slave answers; and it drops a reply from another
// unit or with another function code without a word, so such a reply can
// only end in a time-out. Here the only bound is the silence between reply
// bytes, and a reply that does not belong to the request is reported as what
// it is.
#include <QByteArray>
#include <QSerialPort>

#include <cstdint>
#include <optional>
#include <string>

namespace belvarin::tools::modbus {

// The CRC-16 of Modbus RTU (polynomial 0xA001 reflected, initial 0xFFFF).
std::uint16_t rtu_crc16(const QByteArray& bytes);

// The reply's PDU (function code first), or the error text of the exchange:
// a time-out, a port error, a damaged frame, or a reply that belongs to
// another request ("mismatching headers: ", "mismatching function codes: ").
// An exception reply of the right unit and function comes back as its PDU.
struct RtuReply {
  std::optional<std::string> error;
  QByteArray pdu;
};

// Sends `pdu` to `unit` on an open port and reads the reply; `silence_ms`
// bounds every wait for the next reply byte (the first one included).
RtuReply rtu_exchange(QSerialPort& port, std::uint8_t unit, const QByteArray& pdu, int silence_ms);

}  // namespace belvarin::tools::modbus
