#!/usr/bin/env bash
# Builds the native test binaries with a sanitizer, in a build directory of
# their own, and runs them. The test run calls it through CTest
# (tests/sanitizers/sanitizers.cmake); it also runs by hand.
#
#   scripts/sanitize.sh thread  [build dir]   ThreadSanitizer: corvexa_tests and
#                                             the link command tests
#   scripts/sanitize.sh address [build dir]   AddressSanitizer + UndefinedBehavior-
#                                             Sanitizer: every native test binary (those
#                                             that need the shell library only on four
#                                             cores or more, or BELVARIN_SANITIZE_SHELL=1)
#
# Build dir defaults to build/tsan or build/asan. BELVARIN_SANITIZE_STEP=build
# only builds, =run only runs what a build step left (default: both).
# BELVARIN_SANITIZE_JOBS sets the build's parallelism (default: all cores),
# BELVARIN_SANITIZE_BUILD_NICE its priority (default: unchanged), and
# BELVARIN_SANITIZE_BUILD_IDLE=1 runs it only on processor time nothing else
# wants (the idle scheduling class); the tests run at the caller's priority. The
# embedded asset table is made from web/dist as the ordinary build left it; npm
# is not run here.
# Exit status: non-zero when the build fails, a test fails, or a sanitizer reports.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
supp="$root/tests/sanitizers"
kind="${1:?usage: sanitize.sh thread|address [build dir]}"

case "$kind" in
  thread)
    dir="${2:-$root/build/tsan}"
    # The link command tests are the application's tests that cross threads
    # (serial worker, receive loop, Bluetooth read loop, lost-link reports).
    # Two auto-detection tests count probe replies per rate, or race a vanishing
    # port against a cancel: under this sanitizer's slowdown a reply can miss its
    # wait, which says nothing about races. They run everywhere else.
    runs=("corvexa/corvexa_tests --gtest_filter=-AutoDetect.FindsEachDeviceAtItsRate:AutoDetect.PortVanishingMidProbeEndsOnlyThatProbe"
          "tests/belvarin_link_tests")
    ;;
  address)
    dir="${2:-$root/build/asan}"
    runs=("corvexa/corvexa_tests" "tests/belvarin_link_tests")
    # belvarin_tests needs the shell library (the start-up code links it), and
    # with it the shell's own tests cost only their test files; but that
    # library, built instrumented, is most of this build. On a machine with
    # fewer than four cores it would hold the whole test run up for ten minutes
    # and more, so there it runs on request (BELVARIN_SANITIZE_SHELL=1).
    if [ "${BELVARIN_SANITIZE_SHELL:-}" = 1 ] || { [ -z "${BELVARIN_SANITIZE_SHELL:-}" ] && [ "$(nproc)" -ge 4 ]; }; then
      runs+=("tests/belvarin_tests" "tests/belvarin_shell_tests")
    fi
    ;;
  *) echo "unknown sanitizer '$kind' (thread or address)" >&2; exit 2 ;;
esac

if [ ! -f "$root/web/dist/index.html" ]; then
  echo "web/dist is missing: build the front-end first (scripts/build.sh)" >&2
  exit 1
fi

# ThreadSanitizer needs a fixed address layout on kernels with large mmap
# randomisation; use it where the sandbox lets us switch randomisation off. The build
# runs instrumented programs too (the asset embedder), so it is launched the same way.
launch=()
if [ "$kind" = thread ] && setarch "$(uname -m)" -R true 2>/dev/null; then launch=(setarch "$(uname -m)" -R); fi

jobs="${BELVARIN_SANITIZE_JOBS:-$(nproc)}"
step="${BELVARIN_SANITIZE_STEP:-all}"
case "$step" in build|run|all) ;; *) echo "unknown step '$step' (build, run or all)" >&2; exit 2 ;; esac
seconds() { date +%s; }
start=$(seconds)

# ---- the build step ----
if [ "$step" != run ]; then

# -g1 gives file:line in stacks at a fraction of full debug info's cost. Debug
# leaves assertions on. ThreadSanitizer stays at -O1, the level it is meant to
# run at (several times slower at -O0). With address and undefined checks a
# file takes about twice as long at -O1 as at -O0, and that build is the
# longest part of the run, so it stays at -O0.
opt=-O1
[ "$kind" = address ] && opt=-O0
# Clang (installed with the other dependencies) builds these instrumented test
# binaries in about half the time GCC takes, and its sanitizers are the
# reference ones; the product itself is built and shipped with GCC. Without
# clang, GCC builds them.
clangxx=$(command -v clang++ || true)
compiler=()
[ -n "$clangxx" ] && compiler=(-DCMAKE_CXX_COMPILER="$clangxx")
# A build directory set up for the other compiler cannot be switched in place.
if [ -f "$dir/CMakeCache.txt" ]; then
  had=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if [ -n "$clangxx" ] && [ "$had" != "$clangxx" ]; then rm -rf "$dir"; fi
  if [ -z "$clangxx" ] && [[ "$had" == *clang* ]]; then rm -rf "$dir"; fi
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$opt -g1" "${compiler[@]}" \
  -DBELVARIN_SANITIZE="$kind" -DBELVARIN_BUILD_WEB=OFF -DBELVARIN_BUILD_TESTS=ON \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null || exit 1
# The front-end is not built here, so nothing tells this build that web/dist
# changed: drop the stamp so the embedded asset table is made from it afresh.
rm -f "$dir/web-dist.stamp"
targets=()
for r in "${runs[@]}"; do targets+=("$(basename "${r%% *}")"); done
# The idle class gives way at once to any other runnable process, so a build
# beside the test run takes only the moments the running tests leave.
priority=(nice -n "${BELVARIN_SANITIZE_BUILD_NICE:-0}")
if [ "${BELVARIN_SANITIZE_BUILD_IDLE:-}" = 1 ]; then
  if chrt -i 0 true 2>/dev/null; then priority=(chrt -i 0); else priority=(nice -n 19); fi
fi
if ! "${priority[@]}" "${launch[@]}" cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}" >"$dir/build.log" 2>&1; then
  grep -v '^\[[0-9]*/[0-9]*\] ' "$dir/build.log" | tail -n 200
  echo "sanitize: $kind build FAILED; log: $dir/build.log"
  exit 1
fi
built=$(seconds)
echo "sanitize: $kind build $((built - start)) s (-j$jobs)"
[ "$step" = build ] && exit 0
fi

# Shared by every run. exitcode is ThreadSanitizer's default, made explicit:
# a run that passes its tests but reports still fails.
export TSAN_OPTIONS="suppressions=$supp/tsan.supp halt_on_error=0 second_deadlock_stack=1 exitcode=66 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_stack_use_after_return=1 check_initialization_order=1 strict_init_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen

status=0
for r in "${runs[@]}"; do
  read -r -a argv <<<"$r"
  t0=$(seconds)
  log="$dir/$(basename "${argv[0]}")-$kind.log"
  timeout --kill-after=10 "${BELVARIN_SANITIZE_RUN_TIMEOUT:-600}" "${launch[@]}" "$dir/${argv[0]}" "${argv[@]:1}" >"$log" 2>&1
  rc=$?
  # A filter that matches nothing would pass without testing anything.
  ran=$(grep -Eo '^\[==========\] [0-9]+ tests? from .* ran' "$log" | grep -Eo '[0-9]+' | head -n 1)
  if [ "$rc" -ne 0 ] || [ "${ran:-0}" -eq 0 ]; then
    status=1
    echo "sanitize: $kind ${r} FAILED (exit $rc, ${ran:-0} tests ran); log: $log"
    # The sanitizer reports and failed tests, not the passing chatter.
    grep -vE '^\[ +(RUN|OK) +\]' "$log" | tail -n 400
  fi
  echo "sanitize: $kind $(basename "${argv[0]}") ${ran:-0} tests $(( $(seconds) - t0 )) s (exit $rc)"
done
echo "sanitize: $kind total $(( $(seconds) - start )) s"
exit "$status"
