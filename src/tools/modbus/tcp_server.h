#pragma once
// The Modbus TCP slave: a listener on all IPv4 interfaces whose connections
// are answered from the TCP register store.
//
// The MBAP framing is our own, over QTcpServer, with Qt SerialBus's PDU rules
// behind the store: QModbusTcpServer gives no hook to refuse a frame whose
// protocol identifier is not 0 and close only that connection, reports every
// connection's failure through one server-wide error, and answers only its
// own unit identifier, while this slave answers whatever unit it is asked
// for (a test slave stands for any device address a master polls).
//
// Threading: one server runs in a thread of its own with an event loop; all
// its connections are served there, one request at a time per connection.
// start and stop are called from command tasks and serialise on one mutex;
// stop waits until the listener and every accepted connection are closed.
#include <cstdint>
#include <optional>
#include <string>

namespace belvarin {
class AppHandle;
}

namespace belvarin::tools::modbus {

// Sent to the pages after a peer's request changed or read the registers.
inline constexpr const char* kTcpServerUpdateEvent = "modbus-server-update";

// Null on success, else the answer text.
std::optional<std::string> start_tcp_server(AppHandle& app, std::uint16_t port);
std::optional<std::string> stop_tcp_server();
// The port the running server listens on (the system's choice for port 0); 0 when none runs.
std::uint16_t tcp_server_port();

}  // namespace belvarin::tools::modbus
