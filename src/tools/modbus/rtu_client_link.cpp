#include "tools/modbus/rtu_client_link.h"

#include <algorithm>

namespace belvarin::tools::modbus {
namespace {

// The longest RTU frame the standard allows.
constexpr int kMaxAdu = 256;

// The length of the whole reply frame, once its first bytes tell it: 0 while
// they do not yet, -1 for a function code whose replies carry no length.
int expected_length(const QByteArray& b) {
  if (b.size() < 2) return 0;
  const auto fc = static_cast<std::uint8_t>(b[1]);
  if (fc & 0x80) return 5;  // unit, code, exception, CRC
  switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4:
      if (b.size() < 3) return 0;
      return 3 + static_cast<std::uint8_t>(b[2]) + 2;
    case 5:
    case 6:
    case 15:
    case 16: return 8;
    default: return -1;
  }
}

// 3.5 character times at `baud` (11 bits a character), the end of a frame
// whose length its bytes do not tell.
int frame_gap_ms(qint32 baud) {
  const double ms = 3.5 * 11.0 * 1000.0 / std::max<qint32>(baud, 1);
  return std::max(20, static_cast<int>(ms * 2) + 1);
}

}  // namespace

std::uint16_t rtu_crc16(const QByteArray& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

RtuReply rtu_exchange(QSerialPort& port, std::uint8_t unit, const QByteArray& pdu, int silence_ms) {
  QByteArray adu;
  adu.append(static_cast<char>(unit));
  adu.append(pdu);
  const std::uint16_t crc = rtu_crc16(adu);
  adu.append(static_cast<char>(crc & 0xFF));
  adu.append(static_cast<char>(crc >> 8));

  port.clear(QSerialPort::Input);  // nothing left over from before counts as the reply
  if (port.write(adu) != adu.size()) return {"Write error: " + port.errorString().toStdString(), {}};
  // The request itself takes its time on the wire at slow rates.
  const int write_ms = silence_ms + static_cast<int>(adu.size() * 11LL * 1000 / std::max<qint32>(port.baudRate(), 1));
  while (port.bytesToWrite() > 0) {
    if (!port.waitForBytesWritten(write_ms)) return {"Write error: " + port.errorString().toStdString(), {}};
  }

  QByteArray reply;
  for (;;) {
    const int want = expected_length(reply);
    if (want > 0 && reply.size() >= want) break;
    if (want > kMaxAdu) return {"invalid response: a frame of " + std::to_string(want) + " bytes", {}};
    if (port.bytesAvailable() == 0) {
      // A reply whose length its bytes do not tell ends with the line's
      // silence after it; every other wait is bounded by the silence allowed
      // between reply bytes.
      const int wait = want < 0 ? frame_gap_ms(port.baudRate()) : silence_ms;
      if (!port.waitForReadyRead(wait)) {
        if (want < 0) break;
        if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError)
          return {"Read error: " + port.errorString().toStdString(), {}};
        if (reply.isEmpty()) return {"Request timeout.", {}};
        return {"Request timeout: the reply stopped after " + std::to_string(reply.size()) + " bytes", {}};
      }
    }
    reply.append(port.read(kMaxAdu - reply.size() > 0 ? kMaxAdu - reply.size() : 1));
    if (reply.size() >= kMaxAdu) break;
  }
  const int want = expected_length(reply);
  if (want > 0) reply.truncate(want);  // what follows a complete frame is not part of it
  if (reply.size() < 4) return {"invalid response: a frame of " + std::to_string(reply.size()) + " bytes", {}};
  const QByteArray body = reply.left(reply.size() - 2);
  const std::uint16_t got = static_cast<std::uint8_t>(reply[reply.size() - 2]) |
                            (static_cast<std::uint8_t>(reply[reply.size() - 1]) << 8);
  if (got != rtu_crc16(body)) return {"invalid response: CRC mismatch", {}};

  const auto reply_unit = static_cast<std::uint8_t>(body[0]);
  if (reply_unit != unit) {
    return {"mismatching headers: request unit " + std::to_string(unit) + ", response unit " +
                std::to_string(reply_unit),
            {}};
  }
  const auto sent_fc = static_cast<std::uint8_t>(pdu[0]);
  const auto reply_fc = static_cast<std::uint8_t>(body[1]);
  if ((reply_fc & 0x7F) != sent_fc) {
    return {"mismatching function codes: request " + std::to_string(sent_fc) + ", response " +
                std::to_string(reply_fc),
            {}};
  }
  return {std::nullopt, body.mid(1)};
}

}  // namespace belvarin::tools::modbus
