#pragma once
// The Modbus RTU slave on a serial port, answered from the RTU register store.
//
// Qt SerialBus's QModbusRtuSerialServer does the serial-line work: frames are
// delimited by the line's silences, a frame with a bad CRC or one that cannot
// be framed is dropped and the slave keeps listening (noise is normal on
// RS-485), only frames for its own unit id are answered, and broadcast (unit 0)
// writes are applied without a reply. Our request service stands in for
// its data model. Only a real port failure (an unplugged adapter) ends it.
//
// The port is reserved through the same process-wide reservation as every
// other serial user, so the slave never shares a port with a link, a probe or
// a client call.
//
// Threading: each run has a thread of its own with an event loop. start and
// stop serialise on one mutex; stop waits (bounded) until the port is closed,
// so a start right after it finds the port free.
#include <cstdint>
#include <optional>
#include <string>

namespace belvarin {
class AppHandle;
}

namespace belvarin::tools::modbus {

// Sent to the pages after a peer's request changed or read the registers.
inline constexpr const char* kRtuServerUpdateEvent = "modbus-rtu-server-update";

// Null on success, else the answer text. `production` is the safe start-up
// gate's verdict.
std::optional<std::string> start_rtu_server(AppHandle& app, bool production, const std::string& port,
                                            std::uint32_t baud, std::uint8_t unitId);
std::optional<std::string> stop_rtu_server();

// What a running slave serves, so a page made after its start shows it.
struct RtuServerStatus {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t unitId = 0;
};
// Empty when no slave runs (never started, stopped, or ended by a port failure).
std::optional<RtuServerStatus> rtu_server_status();

inline constexpr const char* kSerialDisabledText = "Modbus RTU serial I/O is disabled for Korvanstep safe startup";

}  // namespace belvarin::tools::modbus
