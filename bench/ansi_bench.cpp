// ANSI parser throughput on three kinds of terminal text. Prints MB/s; no assertions.
#include <chrono>
#include <cstdio>
#include <string>

#include "ansi/ansi.h"

namespace {

// Whole lines are appended until the size is reached or passed, then resize() cuts the text to
// exactly `bytes`. The last line may end part way through, but the byte count used for MB/s is
// exact.
std::string make_plain(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "temperature=23.5 humidity=41 battery=3.61V rssi=-97\r\n";
  s.resize(bytes);
  return s;
}

std::string make_coloured(std::size_t bytes) {
  std::string s;
  int i = 0;
  while (s.size() < bytes) {
    // The counter cycles the colour through 30 to 37, so the ninth line is back at 30. Both reset
    // spellings occur, with and without the 0.
    s += "\x1b[1;3" + std::to_string(i++ % 8) + "m[INFO]\x1b[0m link up, frame CE DE 02 09 \x1b[90mok\x1b[m\r\n";
  }
  s.resize(bytes);
  return s;
}

std::string make_hostile(std::size_t bytes) {
  // Many ESC bytes that start but never finish a sequence, and invalid UTF-8.
  std::string s;
  while (s.size() < bytes) s += "\x1b[12;34;56;78;90;12;\x1b\x1b[\xff\xfe\xc3\x28\x1b[99999999999999m";
  s.resize(bytes);
  return s;
}

void run(const char* name, const std::string& data, std::size_t chunk) {
  using clock = std::chrono::steady_clock;
  // One state serves every chunk and round, because a chunk boundary can fall inside an escape
  // sequence or a UTF-8 character.
  corvexa::AnsiState state;
  std::size_t segments = 0;
  const int rounds = 5;
  const auto t0 = clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t off = 0; off < data.size(); off += chunk) {
      // The last chunk may be short: 16 MiB in chunks of 5120 leaves 4096 bytes for the final
      // call.
      const std::size_t n = std::min(chunk, data.size() - off);
      segments += corvexa::parse_ansi_segments(QByteArrayView(data.data() + off, static_cast<qsizetype>(n)), state).size();
    }
  }
  const double secs = std::chrono::duration<double>(clock::now() - t0).count();
  const double mb = static_cast<double>(data.size()) * rounds / (1024.0 * 1024.0);
  std::printf("%-10s chunk=%6zu  %8.1f MB/s  (%zu segments)\n", name, chunk, mb / secs, segments);
}

}  // namespace

int main() {
  const std::size_t total = 16 * 1024 * 1024;
  const std::string plain = make_plain(total);
  const std::string coloured = make_coloured(total);
  const std::string hostile = make_hostile(total);
  for (std::size_t chunk : {64u, 5120u, 65536u}) {
    run("plain", plain, chunk);
    run("coloured", coloured, chunk);
    run("hostile", hostile, chunk);
  }
  return 0;
}
