// The probe's pure half: query frames, reply parsing, buffer trimming, rate lists.
#include "probe/probe_parser.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "probe/auto_detect.h"

namespace corvexa {
namespace {

// fromHex skips the spaces, so frames can be written byte by byte.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

TEST(ProbeFrames, QueriesAreByteExact) {
  // A frame is CE DE, a tag, the data, a check byte and EC ED. The check byte is the XOR of tag
  // and data: for the model query 02 ^ 09 ^ 00 = 0B, and with no data it equals the tag, as in the
  // third frame.
  EXPECT_EQ(probe_identity_query().toHex(' ').toUpper(), "CE DE FF 06 02 11 00 02 03 00 EB EC ED");
  EXPECT_EQ(probe_model_query().toHex(' ').toUpper(), "CE DE 02 09 00 0B EC ED");
  EXPECT_EQ(build_probe_frame(0x11, {}).toHex(' ').toUpper(), "CE DE 11 11 EC ED");
}

struct ParseCase {
  const char* name;
  QByteArray buffer;
  std::optional<std::string> dev_eui;
  std::optional<std::uint8_t> type;
  std::optional<std::string> model;
  // Otherwise the offset just past the accepted frame, counted from the start of the buffer, so
  // junk and rejected frames ahead of it are included.
  std::size_t end = 0;  // 0: no reply expected
};

// Tag FF holds a batch: the length 0B counts the 11 bytes after it, which are tag 11 with eight
// DevEUI bytes and tag 03 with the device type. The whole frame is 18 bytes long.
const QByteArray kIdentityReply = hex("CE DE FF 0B 11 00 11 22 33 44 55 66 77 03 05 E3 EC ED");
// The same reply with its fourth DevEUI byte changed: the check byte no longer fits.
const QByteArray kCorruptReply = hex("CE DE FF 0B 11 00 11 22 34 44 55 66 77 03 05 E3 EC ED");

std::vector<ParseCase> parse_cases() {
  // The EC ED inside the data looks like an end, but the byte before it, 12, is not the XOR of FF
  // 0B 11, which is E5. The parser must go on to the next end pair, or wait if none has arrived.
  const QByteArray eui_with_end = build_probe_frame(0xFF, hex("0B 11 12 EC ED 34 56 78 9A BC 03 07"));
  const QByteArray model_with_end = build_probe_frame(0x09, hex("41 EC ED 42"));
  // Holds a lone CE, an end pair without a start, and a false start just before the real frame.
  // Reading from that false start fails the check, so the search must resume at the next start
  // pair.
  const QByteArray junk = hex("00 CE 13 EC ED FF CE CE DE EC");
  // Batch items are read until one is unknown or does not fit, and the fields found so far stay:
  // length 04 covers 03 05 11 00, so type 5 is kept and the cut DevEUI ignored. A length of 0C
  // with only 11 bytes after it voids the batch. A valid frame that yields no field is no reply;
  // the search goes on behind it, which gives 7 + 18 = 25 for the empty frame. Model text ends at
  // the first NUL and loses its outer spaces, and invalid bytes become U+FFFD.
  return {
      {"identity reply", kIdentityReply, "0011223344556677", 5, std::nullopt, 18},
      {"model reply ends at NUL", hex("CE DE 09 41 42 43 00 78 79 7A 32 EC ED"), std::nullopt, std::nullopt, "ABC", 13},
      {"wrong check byte then a valid frame", kCorruptReply + kIdentityReply, "0011223344556677", 5, std::nullopt, 36},
      {"junk before the frame", junk + kIdentityReply, "0011223344556677", 5, std::nullopt,
       static_cast<std::size_t>(junk.size()) + 18},
      {"trailing bytes after the frame", kIdentityReply + hex("CE DE 01"), "0011223344556677", 5, std::nullopt, 18},
      {"EC ED inside the DevEUI", eui_with_end, "12ECED3456789ABC", 7, std::nullopt,
       static_cast<std::size_t>(eui_with_end.size())},
      {"EC ED inside the model", model_with_end, std::nullopt, std::nullopt,
       "A\xEF\xBF\xBD\xEF\xBF\xBD"
       "B",
       static_cast<std::size_t>(model_with_end.size())},
      {"EC ED inside data, rest not yet received", eui_with_end.left(10), std::nullopt, std::nullopt, std::nullopt, 0},
      {"batch length equal to data length", build_probe_frame(0xFF, hex("0C 11 00 11 22 33 44 55 66 77 03 05")),
       std::nullopt, std::nullopt, std::nullopt, 0},
      {"batch stops at an unknown tag", build_probe_frame(0xFF, hex("05 03 05 7A 01 02")), std::nullopt, 5,
       std::nullopt, 12},
      {"batch item running past its length", build_probe_frame(0xFF, hex("04 03 05 11 00 11 22 33 44 55 66 77")),
       std::nullopt, 5, std::nullopt, 18},
      {"later item of a tag wins", build_probe_frame(0xFF, hex("04 03 05 03 09")), std::nullopt, 9, std::nullopt, 11},
      {"batch model of eight bytes", build_probe_frame(0xFF, hex("09 09 20 4D 31 20 00 00 00 00")), std::nullopt,
       std::nullopt, "M1", 16},
      {"model of spaces and NULs only", build_probe_frame(0x09, hex("20 20 09 00 41")), std::nullopt, std::nullopt,
       std::nullopt, 0},
      {"invalid UTF-8 in the model", build_probe_frame(0x09, hex("41 FF 42")), std::nullopt, std::nullopt,
       "A\xEF\xBF\xBD"
       "B",
       9},
      {"DevEUI of seven bytes", build_probe_frame(0x11, hex("00 11 22 33 44 55 66")), std::nullopt, std::nullopt,
       std::nullopt, 0},
      {"own identity query echoed", probe_identity_query(), std::nullopt, std::nullopt, std::nullopt, 0},
      {"empty frame then a reply", build_probe_frame(0x11, hex("00")) + kIdentityReply, "0011223344556677", 5,
       std::nullopt, 25},
      {"frame still arriving", kIdentityReply.left(16), std::nullopt, std::nullopt, std::nullopt, 0},
      {"fewer than six bytes", hex("CE DE 03 05 06"), std::nullopt, std::nullopt, std::nullopt, 0},
      {"start pair at the very end", hex("01 02 03 04 CE DE"), std::nullopt, std::nullopt, std::nullopt, 0},
  };
}

TEST(ProbeParser, Fixtures) {
  for (const ParseCase& c : parse_cases()) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_probe_reply(c.buffer);
    // Cases without a reply stop here, as there is no result to compare fields with.
    if (c.end == 0) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->reply.dev_eui, c.dev_eui);
    EXPECT_EQ(parsed->reply.device_type, c.type);
    EXPECT_EQ(parsed->reply.device_model, c.model);
    EXPECT_EQ(parsed->end, c.end);
  }
}

TEST(ProbeParser, DevEuiKeepsLeadingZeros) {
  ProbeReply r;
  // The value has nine bytes; the first eight make the DevEUI and the trailing FF is left out.
  // Each byte gives two digits, so 00 and 0B keep their zeros.
  apply_probe_tag(r, kTagDevEui, hex("00 1A 0B C0 01 02 03 04 FF"));
  EXPECT_EQ(r.dev_eui, "001A0BC001020304");
}

TEST(ProbeParser, NeverReadsPastTheBuffer) {
  // Every prefix of a buffer with several frame shapes: no crash, and a reply
  // only once its frame is complete.
  const QByteArray all = kCorruptReply + hex("CE DE EC ED CE") + kIdentityReply;
  // The loop includes n = 0 and the full size. The corrupt frame and the bare CE DE EC ED, too
  // short for a tag and a check byte, must not count as replies, so only the full 41 bytes give
  // one.
  for (qsizetype n = 0; n <= all.size(); ++n) {
    const auto parsed = parse_probe_reply(all.left(n));
    if (parsed) {
      EXPECT_LE(parsed->end, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(parsed.has_value(), n == all.size()) << n;
  }
}

TEST(ProbeParser, TrimKeepsTheBufferBounded) {
  struct Case {
    const char* name;
    QByteArray in;
    QByteArray out;
  };
  const QByteArray fifteen(15, '\x55');
  // The last byte differs, so keeping the first 15 bytes by mistake would show.
  const QByteArray sixteen = QByteArray(15, '\x11') + '\x22';
  QByteArray long_frame = hex("CE DE") + QByteArray(4998, '\x33');
  // Marks the very end of the 5000 bytes, to tell the kept tail from any other stretch of the
  // filler.
  long_frame[4999] = '\x44';
  // An unfinished frame of 102 bytes: it must survive trimming, since its end may still arrive,
  // while the one of 5000 bytes is given up.
  const QByteArray after_junk = hex("CE DE") + QByteArray(100, '\x66');
  const Case cases[] = {
      {"15 bytes without a start pair stay", fifteen, fifteen},
      {"16 bytes without a start pair keep the last 15", sixteen, sixteen.right(15)},
      {"5000 bytes from a start pair and no end keep the last 15", long_frame, long_frame.right(15)},
      {"junk before a start pair is dropped", QByteArray(10, '\x01') + after_junk, after_junk},
      {"a buffer starting with the start pair stays", after_junk, after_junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Trimming works in place, so it gets a copy and the table stays as it is.
    QByteArray b = c.in;
    trim_probe_buffer(b);
    EXPECT_EQ(b, c.out);
  }
}

TEST(ProbeRates, BaudCandidates) {
  using Bauds = std::vector<std::uint32_t>;
  struct Case {
    std::uint32_t baud;
    std::optional<Bauds> preferred;
    Bauds expected;
  };
  // The current rate is tried first and not repeated among the defaults. A preferred list replaces
  // the defaults, even when empty. Unsupported rates drop out wherever they come from: 9601 and 7
  // vanish, the second 4800 is a duplicate, and {4800, 115200} remains. Rate 0 adds nothing.
  const Case cases[] = {
      {9600,
       std::nullopt,
       {9600, 115200, 230400, 460800, 921600, 76800, 57600, 43000, 38400, 19200, 14400, 4800, 2400, 1200}},
      {9601, Bauds{4800, 7, 4800, 115200}, {4800, 115200}},
      {115200, Bauds{}, {115200}},
      {0, Bauds{}, {}},
      {43200, Bauds{43200, 43000}, {43000}},
      {0, std::nullopt, Bauds(DEFAULT_PROBE_BAUDS.begin(), DEFAULT_PROBE_BAUDS.end())},
  };
  for (const Case& c : cases) EXPECT_EQ(auto_detect_baud_candidates(c.baud, c.preferred), c.expected) << c.baud;
}

TEST(ProbeRates, ReplyTimeouts) {
  // The values fit 120 ms plus 310000 / baud rounded up, capped at 700: 9600 gives 32.3, so 33 +
  // 120 = 153. The cap is met exactly at 535 (580 + 120), and 534 would give 701. Rate 0 gets the
  // cap instead of a division.
  const std::pair<std::uint32_t, int> cases[] = {
      {921600, 121}, {460800, 121}, {230400, 122}, {115200, 123}, {76800, 125}, {57600, 126}, {43000, 128},
      {38400, 129},  {19200, 137},  {14400, 142},  {9600, 153},   {4800, 185},  {2400, 250},  {1200, 379},
      {535, 700},    {534, 700},    {600, 637},    {1, 700},      {0, 700},
  };
  for (const auto& [baud, ms] : cases) EXPECT_EQ(probe_timeout_for_baud(baud).count(), ms) << baud;
}

TEST(AutoDetectConcurrency, CappedAtFour) {
  // No request means four; other values are held between one and four. The largest 64-bit value
  // guards against narrowing the number before it is limited.
  const std::pair<std::optional<std::uint64_t>, std::size_t> cases[] = {
      {std::nullopt, 4}, {0, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}, {UINT64_MAX, 4}};
  for (const auto& [requested, expected] : cases) EXPECT_EQ(auto_detect_concurrency(requested), expected);
}

TEST(AutoDetectPayloads, KeysInOrderAndOptionalKeysLeftOut) {
  SerialAutoDetectCandidate c{{"/dev/ttyUSB0", 9600, 8, 1, 0}, "0011223344556677", 5, "RX-1"};
  // Comparing the dumped text, not parsed values, is what fixes the order of the keys.
  EXPECT_EQ(auto_detect_candidate_payload(7, c).dump(),
            R"({"sessionId":7,"port":"/dev/ttyUSB0","baud":9600,"dataBits":8,"stopBits":1,"parityBits":0,)"
            R"("devEui":"0011223344556677","deviceType":5,"deviceModel":"RX-1"})");
  // An unset field must take its key with it; a null value would change the text.
  c.device_type.reset();
  c.device_model.reset();
  EXPECT_EQ(auto_detect_candidate_payload(7, c).dump(),
            R"({"sessionId":7,"port":"/dev/ttyUSB0","baud":9600,"dataBits":8,"stopBits":1,"parityBits":0,)"
            R"("devEui":"0011223344556677"})");
  EXPECT_EQ(auto_detect_ports_payload(2, {"COM3", "COM10"}).dump(), R"({"sessionId":2,"ports":["COM3","COM10"]})");
  // No ports gives an empty array, so a reader finds the key in either case.
  EXPECT_EQ(auto_detect_ports_payload(2, {}).dump(), R"({"sessionId":2,"ports":[]})");
  EXPECT_EQ(auto_detect_complete_payload(3, true).dump(), R"({"sessionId":3,"canceled":true})");
}

}  // namespace
}  // namespace corvexa
