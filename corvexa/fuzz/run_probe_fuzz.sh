#!/usr/bin/env bash
# Builds the probe reply parser fuzz target with clang's libFuzzer and runs it
# for a bounded time (FUZZ_SECONDS, default 20). Exit 77 when clang is not available.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../src"
out="${1:-${TMPDIR:-/tmp}/corvexa-probe-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
cxx="$(command -v clang++ || command -v clang++-14 || true)"
[ -n "$cxx" ] || { echo "clang++ not found: fuzz target skipped"; exit 77; }
mkdir -p "$out/corpus"
qt_flags="$(pkg-config --cflags Qt6Core 2>/dev/null || echo -I/usr/include/x86_64-linux-gnu/qt6 -I/usr/include/x86_64-linux-gnu/qt6/QtCore)"
qt_libs="$(pkg-config --libs Qt6Core 2>/dev/null || echo -lQt6Core)"
json_flags="$(pkg-config --cflags nlohmann_json 2>/dev/null || true)"
"$cxx" -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -I"$src" $qt_flags $json_flags \
  "$here/probe_fuzz.cpp" "$src/probe/probe_parser.cpp" "$src/transport/types.cpp" $qt_libs -o "$out/probe_fuzz"
# Seeds: an identity reply, a model reply, a corrupt frame followed by a good one.
printf '\xce\xde\xff\x0b\x11\x00\x11\x22\x33\x44\x55\x66\x77\x03\x05\xe3\xec\xed' > "$out/corpus/seed1"
printf '\xce\xde\x09\x41\x42\x43\x00\x78\x79\x7a\x32\xec\xed' > "$out/corpus/seed2"
printf '\x00\xce\xde\xff\x0b\x11\x12\xec\xed\x34\x56\x78\x9a\xbc\x03\x07\x00\xec\xed\xce\xde\x03\x05\x06\xec\xed' > "$out/corpus/seed3"
"$out/probe_fuzz" -max_total_time="$seconds" -max_len=8192 "$out/corpus"
