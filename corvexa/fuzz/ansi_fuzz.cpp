// libFuzzer target: the ANSI parser must never crash, must name each kept run
// by a byte range inside the chunk, the ranges in order and not overlapping,
// and must produce valid UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ansi/ansi.h"

namespace {
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvexa::AnsiState state;
  // Split the input in two chunks so state carried between calls is exercised.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  const QByteArrayView first(reinterpret_cast<const char*>(data), static_cast<qsizetype>(cut));
  const QByteArrayView second(reinterpret_cast<const char*>(data + cut), static_cast<qsizetype>(size - cut));
  for (const QByteArrayView chunk : {first, second}) {
    const auto segments = corvexa::parse_ansi_segments(chunk, state);
    if (chunk.size() > 0 && segments.empty()) std::abort();
    if (chunk.size() == 0 && !segments.empty()) std::abort();
    std::uint32_t previous_end = 0;
    for (const auto& s : segments) {
      if (!valid_utf8(s.text)) std::abort();
      if (s.start < previous_end || s.end < s.start) std::abort();
      if (s.end > static_cast<std::uint32_t>(chunk.size())) std::abort();
      previous_end = s.end;
    }
    if (state.fg != 0 && !((state.fg >= 30 && state.fg <= 37) || (state.fg >= 90 && state.fg <= 97))) std::abort();
    if (state.bg != 0 && !((state.bg >= 40 && state.bg <= 47) || (state.bg >= 100 && state.bg <= 107))) std::abort();
  }
  return 0;
}
