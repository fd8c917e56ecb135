#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer under CTest:
# native unit/integration tests, again under ThreadSanitizer and under
# AddressSanitizer (scripts/sanitize.sh, as the sanitize.* tests), front-end
# unit tests and type check, and the whole-app tests under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1
export QTWEBENGINE_DISABLE_SANDBOX=1
log=$(mktemp)
# The heavy runs (whole apps, browsers) share the pool of slots in the resource
# file the build wrote (tests/CMakeLists.txt). Two tests more than there are
# cores: one place for the sanitizer build, which runs on idle processor time
# only (tests/sanitizers/sanitizers.cmake), and one for the short native
# tests, which mostly wait on time-outs and lines, and run beside the heavy
# ones in the processor time those leave.
ctest --test-dir build --output-on-failure --parallel "$(( $(nproc) + 2 ))" --timeout 600 \
  --resource-spec-file "$PWD/build/test-resources.json" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
# Build and run times of the sanitizer tests (their output shows only on failure).
grep -h '^sanitize: ' build/Testing/Temporary/LastTest.log 2>/dev/null
# What each failed test said about its failure, last, so that a run whose
# output is read only from its end still names the case and the reason.
if [ "$rc" -ne 0 ] && [ -f build/Testing/Temporary/LastTest.log ]; then
  while read -r name; do
    echo "--- ${name}:"
    awk -v t="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == t { on = 1; next }
      on && /^<end of output>/ { exit }
      on { gsub(/\033\[[0-9;]*m/, "") }
      on && !/✓/ && /FAIL|[Ee]rror|[Ee]xpected|[Tt]imed out|[Tt]imeout|not ok|Failure|Assertion|Received/ { print substr($0, 1, 300) }
    ' build/Testing/Temporary/LastTest.log | awk '!seen[$0]++' | tail -n 14
  done < <(sed -n '/^The following tests FAILED:/,$p' "$log" \
             | sed -n -E 's/^[[:space:]]*[0-9]+ - (.+) \([^)]*\)[[:space:]]*$/\1/p')
fi
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [ -n "$summary" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  echo "$((total - failed)) passed, ${failed} failed"
fi
rm -f "$log"
exit "$rc"
