/*
 * Turns a chunk of bytes into text segments that carry a byte range, valid UTF-8 text and the
 * style in force. parse_ansi_segments looks for colour sequences; at each one it hands the bytes
 * before it to close_run, which decodes them through decode_utf8_lossy, and then lets apply_sgr
 * change the style for what follows. The style lives in the caller's AnsiState, so a colour set in
 * one chunk carries into the next when the same object is passed again. Nothing else is kept
 * between calls.
 */
#include "ansi/ansi.h"

#include <cstring>

namespace corvexa {

// The parser does not read this table: apply_sgr tests the numbers itself, so an entry added here
// changes no rendering. Blink and Reverse, for example, are listed but leave AnsiState as it is.
const std::array<AnsiColorMetaEntry, 38> AnsiColorMeta{{
    {AnsiColor::Reset, "reset", 0},
    {AnsiColor::Black, "black", 30},
    {AnsiColor::Red, "red", 31},
    {AnsiColor::Green, "green", 32},
    {AnsiColor::Yellow, "yellow", 33},
    {AnsiColor::Blue, "blue", 34},
    {AnsiColor::Magenta, "magenta", 35},
    {AnsiColor::Cyan, "cyan", 36},
    {AnsiColor::White, "white", 37},
    {AnsiColor::BrightBlack, "bright_black", 90},
    {AnsiColor::BrightRed, "bright_red", 91},
    {AnsiColor::BrightGreen, "bright_green", 92},
    {AnsiColor::BrightYellow, "bright_yellow", 93},
    {AnsiColor::BrightBlue, "bright_blue", 94},
    {AnsiColor::BrightMagenta, "bright_magenta", 95},
    {AnsiColor::BrightCyan, "bright_cyan", 96},
    {AnsiColor::BrightWhite, "bright_white", 97},
    {AnsiColor::BgBlack, "bg_black", 40},
    {AnsiColor::BgRed, "bg_red", 41},
    {AnsiColor::BgGreen, "bg_green", 42},
    {AnsiColor::BgYellow, "bg_yellow", 43},
    {AnsiColor::BgBlue, "bg_blue", 44},
    {AnsiColor::BgMagenta, "bg_magenta", 45},
    {AnsiColor::BgCyan, "bg_cyan", 46},
    {AnsiColor::BgWhite, "bg_white", 47},
    {AnsiColor::BgBrightBlack, "bg_bright_black", 100},
    {AnsiColor::BgBrightRed, "bg_bright_red", 101},
    {AnsiColor::BgBrightGreen, "bg_bright_green", 102},
    {AnsiColor::BgBrightYellow, "bg_bright_yellow", 103},
    {AnsiColor::BgBrightBlue, "bg_bright_blue", 104},
    {AnsiColor::BgBrightMagenta, "bg_bright_magenta", 105},
    {AnsiColor::BgBrightCyan, "bg_bright_cyan", 106},
    {AnsiColor::BgBrightWhite, "bg_bright_white", 107},
    {AnsiColor::Bold, "bold", 1},
    {AnsiColor::Dim, "dim", 2},
    {AnsiColor::Underline, "underline", 4},
    {AnsiColor::Blink, "blink", 5},
    {AnsiColor::Reverse, "reverse", 7},
}};

namespace {

constexpr char kEsc = 0x1B;
constexpr std::size_t kMaxSequenceBytes = 20;  // ESC .. m inclusive

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Expects params to hold digits and semicolons only, which the caller has checked. Codes act from
// left to right: 1;31 sets bold and then fg 31, while 1;0;31 ends with fg 31 alone.
void apply_sgr(const unsigned char* params, std::size_t len, AnsiState& state) {
  if (len == 0) {
    state = AnsiState{};
    return;
  }
  std::size_t i = 0;
  while (i <= len) {
    std::size_t j = i;
    unsigned value = 0;
    bool overflow = false;
    while (j < len && params[j] != ';') {
      value = value * 10 + (params[j] - '0');
      if (value > 255) overflow = true;
      if (value > 100000) value = 100000;  // keeps the sum bounded on long digit runs
      ++j;
    }
    const bool empty = (j == i);
    i = j + 1;
    // An empty field is skipped, not read as 0: ESC[;1m adds bold to the current style, and only a
    // wholly empty list or an explicit 0 resets it.
    if (empty || overflow) continue;
    switch (value) {
      case 0: state = AnsiState{}; break;
      case 1: state.bold = true; break;
      case 2: state.dim = true; break;
      case 4: state.underline = true; break;
      case 22: state.bold = false; state.dim = false; break;
      case 24: state.underline = false; break;
      case 39: state.fg = 0; break;
      case 49: state.bg = 0; break;
      default:
        if ((value >= 30 && value <= 37) || (value >= 90 && value <= 97))
          state.fg = static_cast<std::uint8_t>(value);
        else if ((value >= 40 && value <= 47) || (value >= 100 && value <= 107))
          state.bg = static_cast<std::uint8_t>(value);
        break;
    }
  }
}

// The bytes [from, to) in the style `state` holds, without their text.
TextSegment styled_span(std::size_t from, std::size_t to, const AnsiState& state) {
  TextSegment seg;
  seg.start = static_cast<std::uint32_t>(from);
  seg.end = static_cast<std::uint32_t>(to);
  seg.fg = state.fg;
  seg.bg = state.bg;
  seg.bold = state.bold;
  seg.dim = state.dim;
  seg.underline = state.underline;
  return seg;
}

// The range keeps what the text drops: abc followed by CR LF gives the text abc with a range of
// five bytes. A run made only of line ends adds no segment.
void close_run(const unsigned char* data, std::size_t from, std::size_t to, const AnsiState& state,
               std::vector<TextSegment>& out) {
  if (to <= from) return;
  const QByteArrayView run(reinterpret_cast<const char*>(data + from), static_cast<qsizetype>(to - from));
  std::string text = decode_utf8_lossy(run);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return;
  TextSegment seg = styled_span(from, to, state);
  seg.text = std::move(text);
  out.push_back(std::move(seg));
}

}  // namespace

std::string decode_utf8_lossy(QByteArrayView bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = static_cast<std::size_t>(bytes.size());
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need;
    // These bounds reject forms that have the right shape but no legal value: A0 after E0 and 90
    // after F0 shut out overlong encodings, 9F after ED shuts out surrogates, and 8F after F4
    // stops at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (in(b, 0xC2, 0xDF)) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2; lo = 0xA0;
    } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
      need = 2;
    } else if (b == 0xED) {
      need = 2; hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3; lo = 0x90;
    } else if (in(b, 0xF1, 0xF3)) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3; hi = 0x8F;
    } else {
      append_replacement(out);
      ++i;
      continue;
    }
    // k ends as the count of bytes accepted, lead included, and the byte that failed is read again
    // as a new lead. For E2 82 41, k stops at 2, so one U+FFFD is written and 41 still comes out
    // as A.
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      const unsigned char c = p[i + k];
      const bool ok = (k == 1) ? in(c, lo, hi) : in(c, 0x80, 0xBF);
      if (!ok) break;
    }
    if (k > need) {
      out.append(reinterpret_cast<const char*>(p + i), need + 1);
      i += need + 1;
    } else {
      // The lead byte and the continuation bytes that fitted form one maximal subpart.
      append_replacement(out);
      i += k;
    }
  }
  return out;
}

std::vector<TextSegment> parse_ansi_segments(QByteArrayView bytes, AnsiState& state) {
  std::vector<TextSegment> out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = static_cast<std::size_t>(bytes.size());
  std::size_t run_start = 0;
  std::size_t search = 0;
  while (search < n) {
    const void* hit = std::memchr(data + search, kEsc, n - search);
    if (!hit) break;
    const std::size_t e = static_cast<const unsigned char*>(hit) - data;
    search = e + 1;
    if (e + 1 >= n || data[e + 1] != '[') continue;
    const std::size_t window_end = std::min(e + kMaxSequenceBytes, n);
    std::size_t m = e + 2;
    while (m < window_end && data[m] != 'm') ++m;
    if (m >= window_end) continue;
    bool params_ok = true;
    for (std::size_t k = e + 2; k < m; ++k) {
      const unsigned char c = data[k];
      if (!((c >= '0' && c <= '9') || c == ';')) {
        params_ok = false;
        break;
      }
    }
    if (!params_ok) continue;
    // The run must be closed before the state changes, since its bytes precede the sequence. With
    // an a, ESC[31m and a b, the a becomes [0,1) in the old style and the b becomes [6,7) with fg
    // 31.
    close_run(data, run_start, e, state, out);
    apply_sgr(data + e + 2, m - (e + 2), state);
    run_start = m + 1;
    search = m + 1;
  }
  close_run(data, run_start, n, state, out);
  // A chunk of nothing but sequences or line ends still reports its bytes: one segment with empty
  // text, in the style left at the end.
  if (n > 0 && out.empty()) out.push_back(styled_span(0, n, state));
  return out;
}

}  // namespace corvexa
