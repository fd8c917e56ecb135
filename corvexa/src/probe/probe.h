#pragma once
// The serial device probe: opens each port of a group at a list of baud rates,
// asks the identity query (DevEUI and type) and, once a device answers, its
// model. Runs on its caller's thread, which must be a QThread (the port is
// used with blocking waits and belongs to the thread that opened it).
#include <QSerialPort>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "link/types.h"
#include "probe/probe_parser.h"
#include "util/expected.h"

namespace corvexa {

struct SerialAutoDetectCandidate {
  SerialConfig line;  // the port as listed (not normalised) and the settings that answered
  std::string dev_eui;
  std::optional<std::uint8_t> device_type;
  std::optional<std::string> device_model;
  bool operator==(const SerialAutoDetectCandidate&) const = default;
};

// Answers whether the search this probe belongs to has been superseded.
using ProbeStaleTest = std::function<bool()>;

struct ProbeTaskInput {
  std::vector<std::string> ports;
  // Line settings to try, each at every baud; their port and baud are not read.
  std::vector<SerialConfig> formats;
  std::vector<std::uint32_t> bauds;
  ProbeStaleTest is_stale;
  // Set by the owner to abandon the task: every pause and wait ends early and
  // the port is closed on the way out, as for a stale search.
  std::stop_token abort;
};

inline constexpr int kProbeAttemptsPerBaud = 3;
inline constexpr std::chrono::milliseconds kProbeRetryPause{12};
inline constexpr std::chrono::milliseconds kProbeSettle{140};
inline constexpr std::chrono::milliseconds kProbeReadWait{20};
inline constexpr std::chrono::milliseconds kProbeEmptyReadPause{10};
inline constexpr qint64 kProbeReadChunk = 128;

// A candidate, nothing (no device, or the search went stale), or the text of
// a read error that ended the probe of this group.
using ProbeResult = Expected<std::optional<SerialAutoDetectCandidate>>;
ProbeResult probe_serial_ports(const ProbeTaskInput& input);

// A reply, nothing (time-out, stale or aborted), or a read error's text.
Expected<std::optional<ProbeReply>> read_probe_reply(QSerialPort& port, std::chrono::milliseconds timeout,
                                                     const ProbeStaleTest& is_stale, std::stop_token abort = {});

// "[1, 2]", "[\"a\", \"b\"]", "[(8, 1, 0)]": how the log lines print lists.
std::string format_baud_list(const std::vector<std::uint32_t>& bauds);
std::string format_port_list(const std::vector<std::string>& ports);
std::string format_format_list(const std::vector<SerialConfig>& formats);

}  // namespace corvexa
