/*
 * Checks the ANSI parser through a table of inputs, each with the expected segments and the style
 * state left afterwards, then covers state across chunks, lossy UTF-8 decoding and the colour
 * table. Segments are turned into a form with spelled-out hex bytes, so a failed comparison shows
 * both the text and the raw input it came from.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "ansi/ansi.h"

using namespace corvexa;

namespace {

// A segment as the cases write it: its bytes spelled out as hex instead of
// the range into the input the parser gives.
struct Seg {
  std::string text;
  std::string hex;
  std::uint8_t fg, bg;
  bool bold, dim, underline;
  bool operator==(const Seg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seg& s) {
  // The colours are converted to int because a std::uint8_t would be streamed as a character.
  return os << "{" << s.text << ", " << s.hex << ", " << int(s.fg) << ", " << int(s.bg) << ", " << s.bold << s.dim
            << s.underline << "}";
}

Seg seg(std::string text, std::string hex, std::uint8_t fg = 0, std::uint8_t bg = 0, bool bold = false,
        bool dim = false, bool underline = false) {
  return Seg{std::move(text), std::move(hex), fg, bg, bold, dim, underline};
}

// Checks that each range is ordered and lies inside the input, then replaces it with the bytes it
// covers. Text and hex can differ: for "abc\r\n" the text is "abc" while the hex keeps 0D0A.
std::vector<Seg> spelled(const QByteArray& input, const std::vector<TextSegment>& segments) {
  std::vector<Seg> out;
  for (const auto& s : segments) {
    EXPECT_LE(s.start, s.end);
    EXPECT_LE(s.end, static_cast<std::uint32_t>(input.size()));
    out.push_back(Seg{s.text, bytes_to_hex(QByteArrayView(input).sliced(s.start, s.end - s.start)), s.fg, s.bg, s.bold,
                      s.dim, s.underline});
  }
  return out;
}

struct Case {
  const char* name;
  QByteArray input;
  std::vector<Seg> segments;
  // The state expected once the whole input is parsed, which can differ from the last segment's
  // style when a sequence follows the text.
  AnsiState after;
};

const std::string kEscText = "\x1b";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(Ansi, EdgeCases) {
  const AnsiState bold_on{0, 0, true, false, false};
  // Several rows pin down less obvious results. In 38;5;1 the numbers act one by one, so 38 and 5
  // do nothing and 1 sets bold; in 38;2;255;0;0 the 2 sets dim and the zeros reset it. The length
  // limit counts the whole sequence: ESC, [, 17 digits and m make 20 bytes and are recognised,
  // while one more digit turns it all into text.
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"red then reset", "\x1b[31mred\x1b[0m", {seg("red", "726564", 31)}, {}},
      {"trailing CR LF run is dropped", "\x1b[31mred\x1b[0m\r\n", {seg("red", "726564", 31)}, {}},
      {"only a sequence: fallback segment", "\x1b[1m", {seg("", "1B5B316D", 0, 0, true)}, bold_on},
      {"line end trimmed from text only", "abc\r\n", {seg("abc", "6162630D0A")}, {}},
      {"only CR LF", "\r\n", {seg("", "0D0A")}, {}},
      {"leading CR LF kept inside", "a\x1b[1m\r\nb", {seg("a", "61"), seg("\r\nb", "0D0A62", 0, 0, true)}, bold_on},
      {"style of a run is the state before its closing sequence", "\x1b[1ma\r\n\x1b[0mb",
       {seg("a", "610D0A", 0, 0, true), seg("b", "62")}, {}},
      {"ESC [ m resets", "\x1b[1;4;31;42m\x1b[mx", {seg("x", "78")}, {}},
      {"empty fields change nothing", "\x1b[;mx", {seg("x", "78")}, {}},
      {"above 255 is skipped", "\x1b[256mx", {seg("x", "78")}, {}},
      {"leading zeros", "\x1b[031mx\x1b[0001my", {seg("x", "78", 31), seg("y", "79", 31, 0, true)},
       {31, 0, true, false, false}},
      {"signs are not parameters", "\x1b[+1mx", {seg(kEscText + "[+1mx", "1B5B2B316D78")}, {}},
      {"blink and reverse do nothing", "\x1b[5m\x1b[7mx", {seg("x", "78")}, {}},
      {"bright colours keep their numbers", "\x1b[91m\x1b[107mx", {seg("x", "78", 91, 107)}, {91, 107, false, false, false}},
      {"38;5;1 sets bold", "\x1b[38;5;1mx", {seg("x", "78", 0, 0, true)}, bold_on},
      {"38;2;255;0;0 ends at defaults", "\x1b[38;2;255;0;0mx", {seg("x", "78")}, {}},
      {"22 and 39 switch off", "\x1b[1;31mA\x1b[22;39mB", {seg("A", "41", 31, 0, true), seg("B", "42")}, {}},
      {"dim, underline, 24, 49", "\x1b[2;4;44ma\x1b[24;49mb",
       {seg("a", "61", 0, 44, false, true, true), seg("b", "62", 0, 0, false, true, false)},
       {0, 0, false, true, false}},
      {"20-byte sequence is recognised", "\x1b[" "00000000000000001" "mx", {seg("x", "78", 0, 0, true)}, bold_on},
      {"21-byte sequence is text", "\x1b[" "000000000000000001" "mx",
       {seg(kEscText + "[000000000000000001mx", "1B5B" + repeat("30", 17) + "316D78")},
       {}},
      {"non-SGR sequences stay text", "\x1b[2J", {seg(kEscText + "[2J", "1B5B324A")}, {}},
      {"private mode stays text", "\x1b[?25h", {seg(kEscText + "[?25h", "1B5B3F323568")}, {}},
      {"first m decides", "\x1b[1xm\x1b[1m", {seg(kEscText + "[1xm", "1B5B31786D")}, bold_on},
      {"ESC at the end is text", "ab\x1b", {seg("ab" + kEscText, "61621B")}, {}},
      {"cut sequence is text", "\x1b[3", {seg(kEscText + "[3", "1B5B33")}, {}},
      {"invalid UTF-8 becomes U+FFFD", "\xff\xc3\x28",
       {seg("\xEF\xBF\xBD\xEF\xBF\xBD(", "FFC328")}, {}},
      {"character cut by a sequence", "\xE4\xB8\x1b[0m\xAD",
       {seg("\xEF\xBF\xBD", "E4B8"), seg("\xEF\xBF\xBD", "AD")}, {}},
      {"valid UTF-8 passes", "\xE4\xB8\xAD\xE6\x96\x87", {seg("\xE4\xB8\xAD\xE6\x96\x87", "E4B8ADE69687")}, {}},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so no style leaks from one case into the next.
    AnsiState state;
    EXPECT_EQ(spelled(c.input, parse_ansi_segments(c.input, state)), c.segments) << c.name;
    EXPECT_EQ(state, c.after) << c.name;
  }
}

TEST(Ansi, StateCarriesBetweenChunksButCutSequencesDoNot) {
  AnsiState state;
  // The colour set here must outlive the call: the second chunk has no sequence of its own, yet
  // its segment has to come out with fg 32.
  parse_ansi_segments("\x1b[32mgreen", state);
  auto next = parse_ansi_segments("more", state);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].fg, 32);

  AnsiState s2;
  // Joined, the two chunks would contain ESC[31m. The parser keeps no partial sequence, so the
  // second call sees plain "1my" and the state stays at its defaults.
  auto first = parse_ansi_segments("x\x1b[3", s2);
  auto second = parse_ansi_segments("1my", s2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "1my");
  EXPECT_EQ(s2, AnsiState{});
}

// Counts how many U+FFFD an invalid input yields. F0 9F 98 is a valid start cut short and gives
// one, whereas in E0 80 80 the second byte may not follow E0, so each of the three bytes is
// replaced separately.
TEST(Ansi, MaximalSubpartReplacement) {
  struct Case {
    QByteArray in;
    int replacements;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98", 1},        // truncated 4-byte sequence: one subpart
      {"\xE0\x80\x80", 3},        // overlong: lead and each continuation alone
      {"\xED\xA0\x80", 3},        // surrogate
      {"\xF4\x90\x80\x80", 4},    // above U+10FFFF
      {"\xC0\xAF", 2},
      {"\xF0\x9F\x98\x80", 0},
  };
  for (const auto& c : cases) {
    const std::string out = decode_utf8_lossy(c.in);
    int n = 0;
    // Steps by 3 because U+FFFD takes three bytes in UTF-8.
    for (std::size_t p = out.find("\xEF\xBF\xBD"); p != std::string::npos; p = out.find("\xEF\xBF\xBD", p + 3)) ++n;
    EXPECT_EQ(n, c.replacements) << bytes_to_hex(c.in);
  }
}

TEST(Ansi, ColorMetaCodesMatchMembers) {
  for (const auto& e : AnsiColorMeta) EXPECT_EQ(static_cast<int>(e.member), e.code) << e.label;
  // The 9 is a position in the table, not a colour code; together with the loop above it guards
  // both the order and the numbers. EXPECT_STREQ compares the characters, not the pointers.
  EXPECT_STREQ(AnsiColorMeta[9].label, "bright_black");
}
