# Sanitizer runs as CTest tests of the ordinary build, so the one test summary
# (and the exit status of scripts/test-all.sh) covers them. Each test builds the
# native test binaries with its sanitizer in a build directory of its own under
# this one (build/tsan, build/asan) and runs them: see scripts/sanitize.sh.
# They need the front-end build the ordinary build leaves in web/dist, which is
# there before any test runs. Leave them out of a quick run with `ctest -LE sanitizer`.
#
# They run beside the other tests, one CTest slot each. Their builds run at
# the lowest priority (BELVARIN_SANITIZE_BUILD_NICE) and so take only the time
# the whole apps and browsers leave idle while they wait on windows and timers;
# the instrumented tests themselves run at normal priority, as their waits are
# bounded too. Below four cores each builds with one job, which keeps the
# memory of two sanitizer builds beside three browsers within a small machine.
if(BELVARIN_CORES LESS 4)
  set(sanitize_jobs 1)
else()
  set(sanitize_jobs 2)
endif()
foreach(kind thread address)
  string(SUBSTRING ${kind} 0 1 letter)
  add_test(NAME sanitize.${kind}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitize.sh ${kind} ${CMAKE_BINARY_DIR}/${letter}san)
  set_tests_properties(sanitize.${kind} PROPERTIES
    LABELS sanitizer TIMEOUT 2400
    ENVIRONMENT "BELVARIN_SANITIZE_JOBS=${sanitize_jobs};BELVARIN_SANITIZE_BUILD_NICE=19"
    # The longest tests: on a fresh checkout (no timing history) CTest would
    # otherwise start them last and wait for them alone at the end.
    COST 100000)
endforeach()
