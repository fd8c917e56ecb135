# Sanitizer runs as CTest tests of the ordinary build, so the one test summary
# (and the exit status of scripts/test-all.sh) covers them. Each test builds the
# native test binaries with its sanitizer in a build directory of its own under
# this one (build/tsan, build/asan) and runs them: see scripts/sanitize.sh.
# They need the front-end build the ordinary build leaves in web/dist, which is
# there before any test runs. Leave them out of a quick run with `ctest -LE sanitizer`.
#
# Each takes two of CTest's slots and builds with two jobs at the lowest
# priority (BELVARIN_SANITIZE_BUILD_NICE): on a two-core machine it runs alone,
# on a bigger one beside the other tests, which it then slows as little as it
# can. Tried on two cores beside everything, the builds still took every idle
# moment from the whole apps and browsers, whose many short waits each then
# waited for the processor: those ran at half speed, which cost far more than
# the builds' few minutes alone.
foreach(kind thread address)
  string(SUBSTRING ${kind} 0 1 letter)
  add_test(NAME sanitize.${kind}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitize.sh ${kind} ${CMAKE_BINARY_DIR}/${letter}san)
  set_tests_properties(sanitize.${kind} PROPERTIES
    LABELS sanitizer PROCESSORS 2 TIMEOUT 1200
    ENVIRONMENT "BELVARIN_SANITIZE_JOBS=2;BELVARIN_SANITIZE_BUILD_NICE=19"
    # The longest tests: on a fresh checkout (no timing history) CTest would
    # otherwise start them last and wait for them alone at the end.
    COST 100000)
  # The test run may start one more test than there are cores, so that the
  # short native tests, which mostly wait on time-outs and lines, fill the
  # processor time the heavy runs leave. On a small machine a sanitizer run
  # holds every heavy slot, so that only those short tests run beside its build.
  if(BELVARIN_CORES LESS 4)
    set_tests_properties(sanitize.${kind} PROPERTIES RESOURCE_GROUPS "heavy:${BELVARIN_HEAVY_SLOTS}")
  endif()
endforeach()
