#!/usr/bin/env bash
# Builds one parser fuzz target with clang's libFuzzer and runs it for a
# bounded time (FUZZ_SECONDS, default 20). Exit 77 when clang is not available.
# Usage: run_fuzz.sh ansi|probe [output folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../src"
target="${1:?ansi or probe}"
out="${2:-${TMPDIR:-/tmp}/corvexa-$target-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
cxx="$(command -v clang++ || command -v clang++-14 || true)"
[ -n "$cxx" ] || { echo "clang++ not found: fuzz target skipped"; exit 77; }
mkdir -p "$out/corpus"
qt_flags="$(pkg-config --cflags Qt6Core 2>/dev/null || echo -I/usr/include/x86_64-linux-gnu/qt6 -I/usr/include/x86_64-linux-gnu/qt6/QtCore)"
qt_libs="$(pkg-config --libs Qt6Core 2>/dev/null || echo -lQt6Core)"
json_flags="$(pkg-config --cflags nlohmann_json 2>/dev/null || true)"
case "$target" in
  ansi)
    sources=("$src/ansi/ansi.cpp")
    max_len=4096
    printf '\x1b[1;31mred\x1b[0m\r\n' > "$out/corpus/seed1"
    printf 'a\x1b[38;2;255;0;0mb\xe4\xb8\x1b[m\xad\x1b[2J\x1b[?25h' > "$out/corpus/seed2"
    ;;
  probe)
    sources=("$src/probe/probe_parser.cpp")
    max_len=8192
    # Seeds: an identity reply, a model reply, a corrupt frame followed by a good one.
    printf '\xce\xde\xff\x0b\x11\x00\x11\x22\x33\x44\x55\x66\x77\x03\x05\xe3\xec\xed' > "$out/corpus/seed1"
    printf '\xce\xde\x09\x41\x42\x43\x00\x78\x79\x7a\x32\xec\xed' > "$out/corpus/seed2"
    printf '\x00\xce\xde\xff\x0b\x11\x12\xec\xed\x34\x56\x78\x9a\xbc\x03\x07\x00\xec\xed\xce\xde\x03\x05\x06\xec\xed' > "$out/corpus/seed3"
    ;;
  *) echo "unknown fuzz target $target" >&2; exit 2 ;;
esac
"$cxx" -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -I"$src" $qt_flags $json_flags \
  "$here/${target}_fuzz.cpp" "${sources[@]}" "$src/link/types.cpp" $qt_libs -o "$out/${target}_fuzz"
"$out/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" "$out/corpus"
