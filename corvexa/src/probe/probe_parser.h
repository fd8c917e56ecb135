#pragma once
// The pure half of the serial device probe: the two query frames, the reply
// parser, the receive-buffer trimming and the baud/time-out tables. Nothing
// here touches a port, so all of it is table-tested and fuzzed on its own.
#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvexa {

// The only rates ever probed (43000, not 43200: some of our radios use it).
inline constexpr std::array<std::uint32_t, 14> STANDARD_BAUDS{1200,  2400,  4800,  9600,   14400,  19200,  38400,
                                                              43000, 57600, 76800, 115200, 230400, 460800, 921600};
// Probe order when the caller names no rates: the common rates first.
inline constexpr std::array<std::uint32_t, 14> DEFAULT_PROBE_BAUDS{115200, 9600,  230400, 460800, 921600, 76800, 57600,
                                                                   43000,  38400, 19200,  14400,  4800,   2400,  1200};

inline constexpr std::uint8_t kProbeBatchCmd = 0xFF;
inline constexpr std::uint8_t kProbeReadCmd = 0x02;
inline constexpr std::uint8_t kTagDeviceType = 0x03;
inline constexpr std::uint8_t kTagDeviceInfo = 0x09;
inline constexpr std::uint8_t kTagDevEui = 0x11;

inline constexpr std::size_t kProbeTrimFrom = 16;
inline constexpr std::size_t kProbeBufferLimit = 4096;
inline constexpr std::size_t kProbeKeepWhenTrimmed = 15;

struct ProbeReply {
  std::optional<std::string> dev_eui;       // 16 upper-case hex digits
  std::optional<std::string> device_model;  // never empty
  std::optional<std::uint8_t> device_type;
  bool empty() const { return !dev_eui && !device_model && !device_type; }
  bool operator==(const ProbeReply&) const = default;
};

struct ParsedProbeReply {
  ProbeReply reply;
  std::size_t end = 0;  // offset just past the frame's closing ED
  bool operator==(const ParsedProbeReply&) const = default;
};

// CE DE, cmd, data..., cmd XOR data, EC ED.
QByteArray build_probe_frame(std::uint8_t cmd, QByteArrayView data);
// Asks for the DevEUI and the device type in one batch.
QByteArray probe_identity_query();
// Asks for the model text.
QByteArray probe_model_query();

// The first frame in `buffer` that passes its check byte and tells anything
// about the device. When the check byte fails for the first end pair of a
// start, later end pairs of the same start are tried too (an EC ED inside a
// DevEUI or a model must not hide the frame), but only while no other start
// pair lies inside the longer frame: a corrupt frame followed by a good one is
// never read as one long frame.
std::optional<ParsedProbeReply> parse_probe_reply(QByteArrayView buffer);
void apply_probe_tag(ProbeReply& reply, std::uint8_t tag, QByteArrayView value);
// Keeps the buffer bounded while a device streams bytes without a frame.
void trim_probe_buffer(QByteArray& buffer);

std::vector<std::uint32_t> auto_detect_baud_candidates(std::uint32_t baud,
                                                       const std::optional<std::vector<std::uint32_t>>& preferred);
std::chrono::milliseconds probe_timeout_for_baud(std::uint32_t baud);
bool is_standard_baud(std::uint32_t baud);

}  // namespace corvexa
