#!/usr/bin/env bash
# Builds the ANSI parser fuzz target with clang's libFuzzer and runs it for a
# bounded time (FUZZ_SECONDS, default 20). Exit 77 when clang is not available.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../src"
out="${1:-${TMPDIR:-/tmp}/corvexa-ansi-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
cxx="$(command -v clang++ || command -v clang++-14 || true)"
[ -n "$cxx" ] || { echo "clang++ not found: fuzz target skipped"; exit 77; }
mkdir -p "$out/corpus"
qt_flags="$(pkg-config --cflags Qt6Core 2>/dev/null || echo -I/usr/include/x86_64-linux-gnu/qt6 -I/usr/include/x86_64-linux-gnu/qt6/QtCore)"
qt_libs="$(pkg-config --libs Qt6Core 2>/dev/null || echo -lQt6Core)"
"$cxx" -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -I"$src" $qt_flags \
  "$here/ansi_fuzz.cpp" "$src/ansi/ansi.cpp" "$src/transport/types.cpp" $qt_libs -o "$out/ansi_fuzz"
printf '\x1b[1;31mred\x1b[0m\r\n' > "$out/corpus/seed1"
printf 'a\x1b[38;2;255;0;0mb\xe4\xb8\x1b[m\xad\x1b[2J\x1b[?25h' > "$out/corpus/seed2"
"$out/ansi_fuzz" -max_total_time="$seconds" -max_len=4096 "$out/corpus"
