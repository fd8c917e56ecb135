# Sanitizer runs as CTest tests of the ordinary build, so the one test summary
# (and the exit status of scripts/test-all.sh) covers them. Each test builds the
# native test binaries with its sanitizer in a build directory of its own under
# this one (build/tsan, build/asan) and runs them: see scripts/sanitize.sh.
# They need the front-end build the ordinary build leaves in web/dist, which is
# there before any test runs. Leave them out of a quick run with `ctest -LE sanitizer`.
#
# Each sanitizer is two tests. Its build (sanitize.<kind>.build) runs in the
# idle scheduling class from the start of the test run, one build at a time:
# the processor gives way to any test that wants it at once, so the build takes
# only the moments the whole apps and browsers leave while they wait on their
# devices and time-outs, and slows none of their waits. (Built at the lowest
# nice level instead, beside everything on two cores, it still took moments
# those waits needed, and they ran at half speed.) Its run (sanitize.<kind>)
# follows once the build is done; on a small machine it then holds every heavy
# slot for its minute or so, so that only the short native tests run beside
# its instrumented, time-out-bound tests.
foreach(kind thread address)
  string(SUBSTRING ${kind} 0 1 letter)
  add_test(NAME sanitize.${kind}.build
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitize.sh ${kind} ${CMAKE_BINARY_DIR}/${letter}san)
  set_tests_properties(sanitize.${kind}.build PROPERTIES
    LABELS sanitizer TIMEOUT 2400 FIXTURES_SETUP sanitize_${kind} RESOURCE_LOCK sanitizer_build
    ENVIRONMENT "BELVARIN_SANITIZE_STEP=build;BELVARIN_SANITIZE_JOBS=2;BELVARIN_SANITIZE_BUILD_IDLE=1"
    # Started first: on a fresh checkout (no timing history) CTest would
    # otherwise start them last and wait for them alone at the end.
    COST 100000)
  add_test(NAME sanitize.${kind}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitize.sh ${kind} ${CMAKE_BINARY_DIR}/${letter}san)
  set_tests_properties(sanitize.${kind} PROPERTIES
    LABELS sanitizer PROCESSORS 2 TIMEOUT 1200 FIXTURES_REQUIRED sanitize_${kind}
    ENVIRONMENT "BELVARIN_SANITIZE_STEP=run"
    COST 100000)
  if(BELVARIN_CORES LESS 4)
    set_tests_properties(sanitize.${kind} PROPERTIES RESOURCE_GROUPS "heavy:${BELVARIN_HEAVY_SLOTS}")
  endif()
endforeach()
