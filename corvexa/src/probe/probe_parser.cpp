/*
 * Builds the query frames, finds reply frames in raw serial bytes and turns their tagged values
 * into a ProbeReply; it also picks the baud rates to try and the reply time-out for each. A frame
 * is CE DE, a command byte, data, a check byte, then EC ED. Parsing keeps no state between calls:
 * the caller passes the whole buffer each time, and trims it after a parse that found nothing.
 */
#include "probe/probe_parser.h"

#include <QString>
#include <algorithm>

#include "link/types.h"

namespace corvexa {

namespace {

// The casts give the markers the same type as the buffer's elements, so comparisons hold whether
// char is signed or not.
constexpr char kStart0 = static_cast<char>(0xCE);
constexpr char kStart1 = static_cast<char>(0xDE);
constexpr char kEnd0 = static_cast<char>(0xEC);
constexpr char kEnd1 = static_cast<char>(0xED);
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::uint8_t byte_at(QByteArrayView b, std::size_t i) {
  return static_cast<std::uint8_t>(b[static_cast<qsizetype>(i)]);
}

std::size_t find_pair(QByteArrayView b, char first, char second, std::size_t from) {
  const auto size = static_cast<std::size_t>(b.size());
  for (std::size_t i = from; i + 1 < size; ++i)
    if (b[static_cast<qsizetype>(i)] == first && b[static_cast<qsizetype>(i + 1)] == second) return i;
  return kNotFound;
}

std::vector<std::size_t> pair_positions(QByteArrayView b, char first, char second) {
  std::vector<std::size_t> out;
  for (std::size_t i = find_pair(b, first, second, 0); i != kNotFound; i = find_pair(b, first, second, i + 1))
    out.push_back(i);
  return out;
}

// Outside a batch frame the command byte itself serves as the tag for the whole data. A batch
// starts with the byte length of its items, each a tag followed by a value of fixed size. For
// example, a DevEUI (1 + 8) and a type (1 + 1) give a length of 11 in 12 bytes of data.
void fill_from_frame(ProbeReply& reply, std::uint8_t cmd, QByteArrayView data) {
  if (cmd != kProbeBatchCmd) {
    apply_probe_tag(reply, cmd, data);
    return;
  }
  if (data.empty()) return;
  const std::size_t length = byte_at(data, 0);
  const auto size = static_cast<std::size_t>(data.size());
  // Rejects a length that runs past the data; surplus bytes after the items are ignored.
  if (length >= size) return;
  const std::size_t items_end = 1 + length;
  std::size_t i = 1;
  while (i < items_end) {
    const std::uint8_t tag = byte_at(data, i);
    std::size_t value_len = 0;
    if (tag == kTagDeviceType)
      value_len = 1;
    else if (tag == kTagDeviceInfo || tag == kTagDevEui)
      value_len = 8;
    else
      break;
    if (i + 1 + value_len > items_end) break;
    apply_probe_tag(reply, tag, data.sliced(static_cast<qsizetype>(i + 1), static_cast<qsizetype>(value_len)));
    i += 1 + value_len;
  }
}

}  // namespace

// The check byte covers the command and data but not the markers, so with empty data it equals the
// command.
QByteArray build_probe_frame(std::uint8_t cmd, QByteArrayView data) {
  QByteArray frame;
  frame.reserve(data.size() + 6);
  frame.append(kStart0).append(kStart1).append(static_cast<char>(cmd));
  std::uint8_t x = cmd;
  for (const char c : data) x ^= static_cast<std::uint8_t>(c);
  frame.append(data.data(), data.size());
  frame.append(static_cast<char>(x)).append(kEnd0).append(kEnd1);
  return frame;
}

QByteArray probe_identity_query() {
  static const char data[] = {0x06, 0x02, kTagDevEui, 0x00, 0x02, kTagDeviceType, 0x00};
  // The explicit size matters because the data contains zero bytes, where a C string would end.
  return build_probe_frame(kProbeBatchCmd, QByteArrayView(data, sizeof data));
}

QByteArray probe_model_query() {
  static const char data[] = {kTagDeviceInfo, 0x00};
  return build_probe_frame(kProbeReadCmd, QByteArrayView(data, sizeof data));
}

std::optional<ParsedProbeReply> parse_probe_reply(QByteArrayView buffer) {
  const auto size = static_cast<std::size_t>(buffer.size());
  if (size < 6) return std::nullopt;
  // Pair positions and a running XOR are taken once, so a device that streams
  // many start and end pairs costs a near-linear scan per call.
  const std::vector<std::size_t> starts = pair_positions(buffer, kStart0, kStart1);
  if (starts.empty()) return std::nullopt;
  const std::vector<std::size_t> ends = pair_positions(buffer, kEnd0, kEnd1);
  // Entry i is the XOR of the first i bytes, so XORing two entries gives the XOR of the range
  // between them.
  std::vector<std::uint8_t> xor_before(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i) xor_before[i + 1] = xor_before[i] ^ byte_at(buffer, i);
  // The frame from the CE at `start` to the EC at `end`: six bytes or more, and
  // its check byte equal to cmd XOR data.
  const auto frame_checks = [&](std::size_t start, std::size_t end) {
    // For CE DE 05 05 EC ED, start is 0 and end is 4: entries 3 and 2 differ by 05, which matches
    // the check byte at index 3.
    return end >= start + 4 && (xor_before[end - 1] ^ xor_before[start + 2]) == byte_at(buffer, end - 1);
  };

  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t start = starts[k];
    if (size - (start + 2) < 2) return std::nullopt;
    auto end_it = std::lower_bound(ends.begin(), ends.end(), start + 2);
    if (end_it == ends.end()) return std::nullopt;  // the frame is still arriving

    bool accepted = frame_checks(start, *end_it);
    const std::size_t next_start = k + 1 < starts.size() ? starts[k + 1] : kNotFound;
    // Data may itself contain EC ED, so a failed check tries later end pairs, but only those
    // before the next start pair.
    while (!accepted && std::next(end_it) != ends.end() && *std::next(end_it) < next_start) {
      ++end_it;
      accepted = frame_checks(start, *end_it);
    }

    if (accepted) {
      const std::size_t end = *end_it;
      ProbeReply reply;
      fill_from_frame(reply, byte_at(buffer, start + 2),
                      buffer.sliced(static_cast<qsizetype>(start + 3), static_cast<qsizetype>(end - 1 - (start + 3))));
      // A frame that checks but holds no usable value is passed over, and the search moves on to
      // the next start pair.
      if (!reply.empty()) return ParsedProbeReply{std::move(reply), end + 2};
    }
    // With six bytes or fewer left from here, any later start has at most five, too few for a
    // frame.
    if (size - start < 7) return std::nullopt;
  }
  return std::nullopt;
}

void apply_probe_tag(ProbeReply& reply, std::uint8_t tag, QByteArrayView value) {
  switch (tag) {
    case kTagDeviceType:
      if (!value.empty()) reply.device_type = byte_at(value, 0);
      break;
    case kTagDevEui:
      if (value.size() >= 8) reply.dev_eui = bytes_to_hex(value.first(8), true);
      break;
    case kTagDeviceInfo: {
      if (value.empty()) break;
      // Text ends at the first NUL, or at the end of the value if there is none. Blank text leaves
      // any earlier model in place.
      const qsizetype nul = value.indexOf('\0');
      const QByteArrayView text = nul < 0 ? value : value.first(nul);
      const QString model = QString::fromUtf8(text).trimmed();
      if (!model.isEmpty()) reply.device_model = model.toStdString();
      break;
    }
    default:
      break;
  }
}

void trim_probe_buffer(QByteArray& buffer) {
  if (static_cast<std::size_t>(buffer.size()) < kProbeTrimFrom) return;
  const std::size_t start = find_pair(buffer, kStart0, kStart1, 0);
  if (start != kNotFound) {
    if (start > 0) buffer.remove(0, static_cast<qsizetype>(start));
    if (static_cast<std::size_t>(buffer.size()) <= kProbeBufferLimit) return;
  }
  // Reached when there is no start pair, or when the bytes from the first one exceed the limit.
  // The tail is kept because a frame may have begun in it.
  buffer = buffer.right(static_cast<qsizetype>(kProbeKeepWhenTrimmed));
}

bool is_standard_baud(std::uint32_t baud) {
  return std::find(STANDARD_BAUDS.begin(), STANDARD_BAUDS.end(), baud) != STANDARD_BAUDS.end();
}

// The configured rate comes first, then the preferred list, which replaces the defaults even when
// empty. Non-standard rates and duplicates are dropped, so the result can be empty.
std::vector<std::uint32_t> auto_detect_baud_candidates(std::uint32_t baud,
                                                       const std::optional<std::vector<std::uint32_t>>& preferred) {
  std::vector<std::uint32_t> list;
  if (is_standard_baud(baud)) list.push_back(baud);
  auto add = [&list](std::uint32_t b) {
    if (is_standard_baud(b) && std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
  };
  if (preferred) {
    for (const std::uint32_t b : *preferred) add(b);
  } else {
    for (const std::uint32_t b : DEFAULT_PROBE_BAUDS) add(b);
  }
  return list;
}

// The result lies between 121 and 700 ms. At 9600 baud, 310000 / 9600 rounds up to 33, giving 153
// ms; at 300 baud 1034 is capped to 580, giving 700 ms. A baud of 0 is treated as 1.
std::chrono::milliseconds probe_timeout_for_baud(std::uint32_t baud) {
  const std::uint64_t b = std::max<std::uint64_t>(baud, 1);
  const std::uint64_t line = std::min<std::uint64_t>((310000 + b - 1) / b, 580);
  return std::chrono::milliseconds(120 + static_cast<std::int64_t>(line));
}

}  // namespace corvexa
