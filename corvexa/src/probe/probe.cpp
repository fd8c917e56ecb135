/*
 * Looks for a device by taking each port of the group through the line formats and baud rates,
 * opening the port afresh for every attempt, sending the identity query and reading until a reply
 * parses or time runs out. The first reply that carries a DevEUI ends the walk, and the same open
 * port is then asked for its model. Received bytes collect in a buffer that is parsed again after
 * each read. A stop request or a stale search is noticed between steps and gives the same empty
 * result as finding no device.
 */
#include "probe/probe.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "serial/ports.h"
#include "util/log.h"

namespace corvexa {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sleeps unless the task is abandoned first; a stale search lets a pause run out.
void pause(const std::stop_token& abort, milliseconds duration) {
  if (abort.stop_requested()) return;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // Nothing notifies this local condition variable and the predicate stays false, so the wait ends
  // only when the duration runs out or a stop is requested. The _any variant is needed because
  // std::condition_variable has no wait that takes a stop token.
  cv.wait_for(lk, abort, duration, [] { return false; });
}

std::string format_optional_type(const std::optional<std::uint8_t>& type) {
  return type ? "Some(" + std::to_string(*type) + ")" : "None";
}

std::string format_optional_model(const std::optional<std::string>& model) {
  return model ? "Some(\"" + *model + "\")" : "None";
}

std::string format_fmt(const SerialConfig& f) {
  return std::to_string(f.data_bits) + "-" + std::to_string(f.stop_bits) + "-" + std::to_string(f.parity_bits);
}

std::string port_error(const QSerialPort& port) { return port.errorString().toStdString(); }

// A write is bounded by its transmission time plus a margin, so a stalled
// adapter fails the attempt instead of holding the probe (and its port) forever.
std::optional<std::string> write_frame(QSerialPort& port, const QByteArray& frame, std::uint32_t baud) {
  // Qt keeps the last error until it is cleared, so an old one could otherwise be reported as the
  // cause of this write's failure.
  port.clearError();
  const qint64 accepted = port.write(frame);
  if (accepted <= 0)
    return port.error() != QSerialPort::NoError ? port_error(port) : std::string("write accepted no bytes");
  if (accepted < frame.size()) return std::string("write accepted only part of the frame");
  // Twelve bit times a byte cover a start bit, 8 data bits, parity and two stop bits. A 13-byte
  // frame at 9600 baud gives (156000 + 9600) / 9600 = 17 ms, so the deadline is 1017 ms away.
  const std::uint64_t line_ms =
      (static_cast<std::uint64_t>(frame.size()) * 12 * 1000 + baud) / std::max<std::uint32_t>(baud, 1);
  const auto deadline = Clock::now() + milliseconds(1000 + static_cast<std::int64_t>(line_ms));
  while (port.bytesToWrite() > 0) {
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return std::string("write timeout");
    port.clearError();
    if (port.waitForBytesWritten(static_cast<int>(remaining.count()))) continue;
    // A failed wait with nothing left to send counts as success. A time-out with bytes left goes
    // round again until the deadline decides.
    if (port.bytesToWrite() == 0) break;
    if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError) return port_error(port);
  }
  return std::nullopt;
}

}  // namespace

std::string format_baud_list(const std::vector<std::uint32_t>& bauds) {
  std::string out = "[";
  for (std::size_t i = 0; i < bauds.size(); ++i) out += (i ? ", " : "") + std::to_string(bauds[i]);
  return out + "]";
}

std::string format_port_list(const std::vector<std::string>& ports) {
  std::string out = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) out += (i ? ", \"" : "\"") + ports[i] + "\"";
  return out + "]";
}

std::string format_format_list(const std::vector<SerialConfig>& formats) {
  std::string out = "[";
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const SerialConfig& f = formats[i];
    out += (i ? ", (" : "(") + std::to_string(f.data_bits) + ", " + std::to_string(f.stop_bits) + ", " +
           std::to_string(f.parity_bits) + ")";
  }
  return out + "]";
}

Expected<std::optional<ProbeReply>> read_probe_reply(QSerialPort& port, milliseconds timeout,
                                                     const ProbeStaleTest& is_stale, std::stop_token abort) {
  QByteArray buffer;
  const auto start = Clock::now();
  char chunk[kProbeReadChunk];
  for (;;) {
    // Stale, aborted and timed out all give an empty optional, so a caller that must tell them
    // apart has to test for staleness itself.
    if (abort.stop_requested() || (is_stale && is_stale())) return std::optional<ProbeReply>{};
    if (auto parsed = parse_probe_reply(buffer)) return std::optional<ProbeReply>{std::move(parsed->reply)};
    const auto elapsed = Clock::now() - start;
    if (elapsed >= timeout) return std::optional<ProbeReply>{};
    const auto left = std::chrono::ceil<milliseconds>(timeout - elapsed);
    // A slice of at most 20 ms keeps the stale test above frequent on a silent line. With 2.6 ms
    // left, rounding up gives a 3 ms wait.
    const auto wait = std::clamp(left, milliseconds(1), kProbeReadWait);

    // waitForReadyRead waits for new data even when some is already buffered, so it is called only
    // when nothing is available.
    if (port.bytesAvailable() == 0) {
      port.clearError();
      if (!port.waitForReadyRead(static_cast<int>(wait.count()))) {
        const auto err = port.error();
        if (err == QSerialPort::NoError || err == QSerialPort::TimeoutError) continue;
        return unexpected(port_error(port));
      }
    }
    const qint64 n = port.read(chunk, kProbeReadChunk);
    if (n < 0) return unexpected(port_error(port));
    // Without the pause, reads of zero bytes would make this loop spin until the time-out.
    if (n == 0) {
      pause(abort, kProbeEmptyReadPause);
      continue;
    }
    buffer.append(chunk, n);
    if (auto parsed = parse_probe_reply(buffer)) return std::optional<ProbeReply>{std::move(parsed->reply)};
    trim_probe_buffer(buffer);
  }
}

// A silent baud rate costs three attempts. At 9600 baud each one takes 140 ms to settle and 153 ms
// to time out, and two 12 ms pauses bring the total to about 903 ms, not counting opens and
// writes. This repeats for each baud, format and port, so longer lists multiply the search time.
ProbeResult probe_serial_ports(const ProbeTaskInput& input) {
  const auto stopped = [&input] { return input.abort.stop_requested() || (input.is_stale && input.is_stale()); };
  const std::optional<SerialAutoDetectCandidate> nothing;
  const QByteArray identity = probe_identity_query();
  const QByteArray model_query = probe_model_query();

  for (const std::string& name : input.ports) {
    if (stopped()) return nothing;
    for (const SerialConfig& format : input.formats) {
      if (stopped()) return nothing;
      SerialConfig line = format;
      line.port = name;
      log_line(log_serial(), LogLevel::Info,
               "auto-detect probe start: port=" + name + " bauds=" + format_baud_list(input.bauds) +
                   " fmt=" + format_fmt(format));

      for (const std::uint32_t baud : input.bauds) {
        if (stopped()) return nothing;
        const milliseconds timeout = probe_timeout_for_baud(baud);
        const std::string where = "port=" + name + " baud=" + std::to_string(baud);

        for (int attempt = 1; attempt <= kProbeAttemptsPerBaud; ++attempt) {
          if (stopped()) return nothing;
          const std::string at = where + " attempt=" + std::to_string(attempt);
          line.baud = baud;
          auto opened = open_serial_port(line);
          if (!opened) {
            log_line(log_serial(), LogLevel::Warn, "auto-detect open failed: " + at + " err=" + opened.error());
            if (attempt < kProbeAttemptsPerBaud) pause(input.abort, kProbeRetryPause);
            continue;
          }
          // `opened` closes the port and frees its reservation on every way out of this scope.
          QSerialPort& port = *opened->port;
          // The settle pause ends early on an abort, so the check after it keeps the query from
          // being written for an abandoned task.
          pause(input.abort, kProbeSettle);
          if (stopped()) return nothing;

          if (auto err = write_frame(port, identity, baud)) {
            log_line(log_serial(), LogLevel::Warn, "auto-detect write failed: " + at + " err=" + *err);
            break;  // the remaining attempts at this rate would fail the same way
          }
          // A read error gives up the whole group, whereas a failed open costs one attempt and a
          // failed write one baud rate.
          auto reply = read_probe_reply(port, timeout, input.is_stale, input.abort);
          // The session's log line names the port from this text.
          if (!reply) return unexpected(at + " err=" + std::move(reply).error());
          if (!reply->has_value()) {
            if (attempt < kProbeAttemptsPerBaud) pause(input.abort, kProbeRetryPause);
            continue;
          }
          // A valid frame without a DevEUI, such as one with just a device type, does not count as
          // a find and uses up this attempt.
          if (!(*reply)->dev_eui) continue;
          if (stopped()) return nothing;

          SerialAutoDetectCandidate found;
          // Copied from `line` and not `format`, because `line` holds the port name and the baud
          // of this attempt.
          found.line = line;
          found.dev_eui = *(*reply)->dev_eui;
          found.device_type = (*reply)->device_type;

          // The model is optional: a failed write, a read error, a time-out or a stop during this
          // read leaves device_model empty, and the candidate is still returned.
          if (auto err = write_frame(port, model_query, baud)) {
            log_line(log_serial(), LogLevel::Warn, "auto-detect model write failed: " + where + " err=" + *err);
          } else {
            auto model = read_probe_reply(port, timeout, input.is_stale, input.abort);
            if (!model)
              log_line(log_serial(), LogLevel::Warn,
                       "auto-detect model read failed: " + where + " err=" + model.error());
            else if (model->has_value())
              found.device_model = (*model)->device_model;
          }

          log_line(log_serial(), LogLevel::Info,
                   "auto-detect success: " + at + " dev_eui=" + found.dev_eui +
                       " device_type=" + format_optional_type(found.device_type) +
                       " device_model=" + format_optional_model(found.device_model));
          return std::optional<SerialAutoDetectCandidate>{std::move(found)};
        }
      }
      log_line(log_serial(), LogLevel::Info, "auto-detect probe complete without match: port=" + name);
    }
  }
  return nothing;
}

}  // namespace corvexa
