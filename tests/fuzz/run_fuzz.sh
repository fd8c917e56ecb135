#!/usr/bin/env bash
# Builds the page-answer fuzz target with clang's libFuzzer and runs it for a
# bounded time (FUZZ_SECONDS, default 20). Exit 77 when clang is not available.
# Usage: run_fuzz.sh [output folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../../src"
out="${1:-${TMPDIR:-/tmp}/belvarin-page-answer-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
cxx="$(command -v clang++ || command -v clang++-14 || true)"
[ -n "$cxx" ] || { echo "clang++ not found: fuzz target skipped"; exit 77; }
mkdir -p "$out/corpus"
qt_flags="$(pkg-config --cflags Qt6Core)"
qt_libs="$(pkg-config --libs Qt6Core)"
json_flags="$(pkg-config --cflags nlohmann_json 2>/dev/null || true)"
# Seeds: each kind of answer, a value with the runner's own member names, a lone surrogate.
printf 'v:{"pending":5,"value":{"error":1}}' > "$out/corpus/seed1"
printf 'p:17' > "$out/corpus/seed2"
printf 'e:{"error":"javascript error","message":3}' > "$out/corpus/seed3"
printf 'v:["\\ud800","a\\u0000b"]' > "$out/corpus/seed4"
printf '{"__proto__":[1.5e300,null,true]}' > "$out/corpus/seed5"
"$cxx" -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -I"$src" $qt_flags $json_flags \
  "$here/page_answer_fuzz.cpp" "$src/core/json.cpp" "$src/shell/webdriver/page_answer.cpp" $qt_libs -o "$out/page_answer_fuzz"
"$out/page_answer_fuzz" -max_total_time="$seconds" -max_len=4096 "$out/corpus"
