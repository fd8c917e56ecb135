#!/usr/bin/env bash
# Builds the firmware package reader's fuzz target with clang's libFuzzer and
# runs it for a bounded time (FUZZ_SECONDS, default 20). Exit 77 when clang is
# not available. Usage: run_ota_fuzz.sh [output folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../../src"
out="${1:-${TMPDIR:-/tmp}/belvarin-ota-package-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
cxx="$(command -v clang++ || command -v clang++-14 || true)"
[ -n "$cxx" ] || { echo "clang++ not found: fuzz target skipped"; exit 77; }
command -v xz >/dev/null || { echo "xz not found: fuzz target skipped"; exit 77; }
mkdir -p "$out/corpus"
json_flags="$(pkg-config --cflags nlohmann_json 2>/dev/null || true)"
# The package file's open goes through the file access layer, which speaks Qt's byte arrays.
qt_flags="$(pkg-config --cflags Qt6Core) -fPIC"
qt_libs="$(pkg-config --libs Qt6Core)"
# Seeds, each behind its mode byte (small dictionaries keep each run cheap under
# the sanitizers): an LZMA-alone and an XZ stream holding the
# marker sentence, and a small stored ZIP with a manifest.
marker='This is an upgrade package by brenmoltavic0123456789abcdef'
{ printf '\001'; printf '%s' "$marker" | xz --format=lzma --lzma1=preset=0,dict=4KiB -c; } > "$out/corpus/seed-lzma"
{ printf '\005'; printf '%s' "$marker" | xz --format=xz --lzma2=preset=0,dict=4KiB -c; } > "$out/corpus/seed-xz"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf '%s' '{"format":"quorvanta.otapack","format_version":1,"upgrade_order":["app","bootloader"],"images":[{"target":"app","file":"a.ota","version":"1","size":8196,"crc32":"0x1"},{"target":"bootloader","file":"b.ota","version":"1","size":4,"crc32":"2"}]}' > "$tmp/manifest.json"
printf '%s' "$marker" | xz --format=lzma --lzma1=preset=0,dict=4KiB -c > "$tmp/a.ota"
printf '%s' "$marker" | xz --format=xz --lzma2=preset=0,dict=4KiB -c > "$tmp/b.ota"
(cd "$tmp" && zip -0 -X -q p.zip manifest.json a.ota b.ota)
{ printf '\000'; cat "$tmp/p.zip"; } > "$out/corpus/seed-zip"
# A 4 MiB decoder memory limit: each larger dictionary is refused as the
# product refuses one above its own limit, without a slow sanitized allocation.
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DBELVARIN_OTA_DECODER_MEMLIMIT=4194304 -I"$src" $json_flags $qt_flags \
  "$here/ota_package_fuzz.cpp" "$src/core/json.cpp" "$src/core/file_access.cpp" "$src/firmware/ota_package.cpp" "$src/firmware/ota_types.cpp" \
  -llzma -lcrypto -lz $qt_libs -o "$out/ota_package_fuzz"
# rss_limit_mb keeps the reader's memory bound honest under the sanitizers. The
# decoders allocate their dictionary (megabytes) on every input; the address
# sanitizer's quarantine of such blocks would slow the run to a few inputs a
# second, so it is turned off here (out-of-bounds checks stay on).
ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=0:max_malloc_fill_size=0}" "$out/ota_package_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 "$out/corpus"
