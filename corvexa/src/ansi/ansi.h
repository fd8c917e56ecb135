#pragma once
// SGR colour rendering: cuts a received or sent chunk into styled text runs.
// One linear pass; a recognised sequence is ESC [ {digits and ;} m with the
// m at most 19 bytes after the ESC. Everything else, including cut or
// foreign escape sequences, stays text.
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/types.h"

namespace corvexa {

struct AnsiState {
  std::uint8_t fg = 0;  // 0 = default, else 30-37 / 90-97
  std::uint8_t bg = 0;  // 0 = default, else 40-47 / 100-107
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool operator==(const AnsiState&) const = default;
};

enum class AnsiColor : std::uint8_t {
  Reset = 0,
  Black = 30, Red = 31, Green = 32, Yellow = 33, Blue = 34, Magenta = 35, Cyan = 36, White = 37,
  BrightBlack = 90, BrightRed = 91, BrightGreen = 92, BrightYellow = 93,
  BrightBlue = 94, BrightMagenta = 95, BrightCyan = 96, BrightWhite = 97,
  BgBlack = 40, BgRed = 41, BgGreen = 42, BgYellow = 43, BgBlue = 44, BgMagenta = 45, BgCyan = 46, BgWhite = 47,
  BgBrightBlack = 100, BgBrightRed = 101, BgBrightGreen = 102, BgBrightYellow = 103,
  BgBrightBlue = 104, BgBrightMagenta = 105, BgBrightCyan = 106, BgBrightWhite = 107,
  Bold = 1, Dim = 2, Underline = 4, Blink = 5, Reverse = 7,
};

struct AnsiColorMetaEntry {
  AnsiColor member;
  const char* label;
  std::uint8_t code;
};
extern const std::array<AnsiColorMetaEntry, 38> AnsiColorMeta;

// Cuts `bytes` into runs, reading and updating `state`. A non-empty chunk
// always yields at least one segment; an empty chunk yields none.
std::vector<TextSegment> parse_ansi_segments(QByteArrayView bytes, AnsiState& state);

// UTF-8 decoding with each ill-formed sequence replaced by U+FFFD, one per
// maximal subpart (the Unicode Standard's recommended practice).
std::string decode_utf8_lossy(QByteArrayView bytes);

}  // namespace corvexa
