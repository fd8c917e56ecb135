#pragma once
// One Modbus client exchange per call, over a serial port (RTU, framed on
// QSerialPort by rtu_client_link.h) or a TCP connection (MBAP framing
// on QTcpSocket by tcp_client_link.h). Nothing outlives a call: the port or
// connection is opened for it and closed when it ends. A request the protocol
// cannot carry (request_rules.h) is refused before either is opened, and a
// write counts as done only when the reply echoes it.
//
// Threading: each call blocks the calling task's thread until it ends, so
// several calls may run at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace belvarin::tools::modbus {

struct ExchangeRequest {
  std::uint8_t functionCode = 0;
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  std::optional<std::vector<std::uint16_t>> values;
};

// The outcome of a call: a `ModbusResponse` {success, data, error}, or the
// refusal text of what failed before the exchange.
struct ClientOutcome {
  std::optional<std::string> refusal;
  Json response;
};

// Bounds of a call. The RTU wait is the port's time-out between reply bytes.
inline constexpr int kRtuReplyTimeoutMs = 500;
inline constexpr int kTcpConnectTimeoutMs = 5000;
inline constexpr int kTcpReplyTimeoutMs = 3000;

ClientOutcome rtu_client_request(bool production, const std::string& port, std::uint32_t baud, std::uint8_t unitId,
                                 const ExchangeRequest& request);
ClientOutcome tcp_client_request(const std::string& host, std::uint16_t port, std::uint8_t unitId,
                                 const ExchangeRequest& request);

// "IllegalFunction" ... "GatewayTargetDevice", else "Custom(n)".
std::string exception_name(std::uint8_t code);

}  // namespace belvarin::tools::modbus
