#!/usr/bin/env bash
# Runs whole-app tests against the application built with a sanitizer.
#
#   scripts/sanitize-app.sh [thread|address] [test file...]
#       default: thread, tests/app/shutdown.test.mjs
#
# thread: ThreadSanitizer. The executable is built in build/tsan (the
# directory scripts/sanitize.sh thread uses, configured the same way) and
# started by the tests through a wrapper that writes every report to
# build/tsan/app-reports/. The web engine, Qt, GLib, D-Bus and the X libraries
# come uninstrumented from the distribution: the thread checker sees only
# their calls into the C library, and reports races there by the dozen that it
# cannot judge. So the process's exit status ignores reports, and this script
# fails on a report only when one of its two accesses is made by our own code
# (the first frame below the checker's own is in the belvarin executable), or
# when the tests fail.
#
# Qt's thread pools hand each task over, and let waitForDone learn of its end,
# under locks the checker cannot see; the tasks our code starts on a pool mark
# that order for the checker (src/api/pool_tasks.h), so the request a task
# reads and what a finished task touched before the shell frees it are not
# shown as raced. A task started on a pool without those marks would be.
#
# address: AddressSanitizer with the undefined-behaviour checks, built in
# build/asan the way scripts/sanitize.sh address builds it. Its allocator
# serves every allocation of the process, Qt's and the web engine's too, so a
# use after free, a double free or a write past a block is caught wherever it
# happens, also in the last moments of the process (the destructors exit()
# runs). Leaks are not judged: the web engine keeps what it allocates to the
# end; nor are deletes of a size other than the allocation's, which the web
# engine's own code makes on every page close (its classes are deleted through
# bases that this uninstrumented build cannot size). Any other report fails the
# run; the reports are in build/asan/app-reports/.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind=thread
case "${1:-}" in thread|address) kind="$1"; shift ;; esac
dir="$root/build/$([ "$kind" = address ] && echo asan || echo tsan)"
tests=("$@")
((${#tests[@]})) || tests=("$root/tests/app/shutdown.test.mjs")

if [ ! -f "$root/web/dist/index.html" ]; then
  echo "web/dist is missing: build the front-end first (scripts/build.sh)" >&2
  exit 1
fi
launch=()
if [ "$kind" = thread ] && setarch "$(uname -m)" -R true 2>/dev/null; then launch=(setarch "$(uname -m)" -R); fi

configure=(-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1")
if [ "$kind" = address ]; then
  # As scripts/sanitize.sh address configures it, so both share the
  # directory: clang when installed, -O0.
  clangxx=$(command -v clang++ || true)
  configure=(-DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1")
  [ -n "$clangxx" ] && configure+=(-DCMAKE_CXX_COMPILER="$clangxx")
  if [ -n "$clangxx" ] && [ -f "$dir/CMakeCache.txt" ] &&
     [ "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")" != "$clangxx" ]; then
    rm -rf "$dir"
  fi
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${configure[@]}" \
  -DBELVARIN_SANITIZE="$kind" -DBELVARIN_BUILD_WEB=OFF -DBELVARIN_BUILD_TESTS=ON \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null || exit 1
rm -f "$dir/web-dist.stamp"
if ! nice -n "${BELVARIN_SANITIZE_BUILD_NICE:-0}" "${launch[@]}" cmake --build "$dir" --parallel "${BELVARIN_SANITIZE_JOBS:-$(nproc)}" --target belvarin >"$dir/app-build.log" 2>&1; then
  tail -n 100 "$dir/app-build.log"
  echo "sanitize-app: build FAILED; log: $dir/app-build.log"
  exit 1
fi

reports="$dir/app-reports"
rm -rf "$reports"
mkdir -p "$reports"
wrapper="$dir/belvarin-$kind"
if [ "$kind" = address ]; then
  cat >"$wrapper" <<EOF
#!/usr/bin/env bash
export ASAN_OPTIONS="detect_leaks=0 new_delete_type_mismatch=0 log_path=$reports/report \${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 log_path=$reports/report \${UBSAN_OPTIONS:-}"
exec "$dir/src/belvarin" "\$@"
EOF
else
cat >"$wrapper" <<EOF
#!/usr/bin/env bash
export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp halt_on_error=0 second_deadlock_stack=1 exitcode=0 log_path=$reports/report \${TSAN_OPTIONS:-}"
exec ${launch[*]} "$dir/src/belvarin" "\$@"
EOF
fi
chmod +x "$wrapper"

status=0
BELVARIN_EXE="$wrapper" NODE_PATH="$root/web/node_modules" node --test "${tests[@]}" || status=1

if [ "$kind" = address ]; then
  found=0
  for report in "$reports"/report.*; do
    [ -e "$report" ] || continue
    found=$((found + 1))
    cat "$report"
  done
  echo "sanitize-app: address: $found reports"
  [ "$found" -eq 0 ] || status=1
  exit "$status"
fi

python3 - "$reports" <<'EOF' || status=1
import glob, re, sys
ours, total = [], 0
for path in sorted(glob.glob(sys.argv[1] + '/report.*')):
    for report in open(path, errors='replace').read().split('=' * 18):
        if 'WARNING: ThreadSanitizer' not in report:
            continue
        total += 1
        blocks = re.split(r'\n  (?=(?:Previous )?(?:[Ww]rite|[Rr]ead|[Aa]tomic)|Mutex|Location|Thread)', report)
        # The report's own stack (a destroyed or wrongly unlocked mutex) and
        # the stacks of the two accesses.
        for i, block in enumerate(blocks):
            if i > 0 and not re.match(r'(Previous )?([Ww]rite|[Rr]ead|[Aa]tomic)', block):
                continue
            frames = [l for l in block.split('\n') if re.match(r'\s+#\d', l) and 'libtsan' not in l]
            if frames and '(belvarin+' in frames[0]:
                ours.append(report)
                break
for report in ours:
    print(report)
print(f'sanitize-app: {total} reports, {len(ours)} with an access by our own code')
sys.exit(1 if ours else 0)
EOF
exit "$status"
