# Development checks (both builds), sanitizers and fuzzing (the Linux build).
#   SKELVANE_DEVELOPMENT_CHECKS: the parsers check their own results (the URL
#   parser runs Url::validate after each parse) and stop the process on a
#   broken invariant. On by default in trees with tests, except Release trees
#   (the benchmarks measure those); off in what ships (scripts/release.sh).
#   SKELVANE_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer on
#   everything; any report ends the program, so a test that trips one fails.
#   SKELVANE_FUZZ (Clang): the libFuzzer targets, each a ctest test labelled
#   "fuzz" that runs SKELVANE_FUZZ_SECONDS from its seed inputs; implies the
#   sanitizers and coverage instrumentation of all code.
if(SKELVANE_TESTS AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(skelvane_checks_default ON)
else()
  set(skelvane_checks_default OFF)
endif()
option(SKELVANE_DEVELOPMENT_CHECKS "Check the parsers' invariants after each parse (test trees)"
  ${skelvane_checks_default})
option(SKELVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(SKELVANE_FUZZ "Build the libFuzzer targets (Clang)" OFF)
set(SKELVANE_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz test runs, in seconds")

if(SKELVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SKELVANE_FUZZ needs Clang (libFuzzer); configure with CXX=clang++-14 CC=clang-14")
  endif()
  set(SKELVANE_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(SKELVANE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "SKELVANE_SANITIZE is for the Linux build")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# skelvane_fuzzer(name SOURCES ... LIBS ... SEEDS folder [MAX_LEN n]): one
# libFuzzer program and its bounded run. New inputs go into the build tree;
# the seed folder in the source tree is only read.
function(skelvane_fuzzer name)
  if(NOT SKELVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  add_executable(${name} ${F_SOURCES})
  skelvane_target(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(SKELVANE_TESTS)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-inputs)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${SKELVANE_FUZZ_SECONDS} -max_len=${F_MAX_LEN}
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${work} ${F_SEEDS})
    # Started first (ctest runs the costliest first), so the unit tests fill
    # the other slots while they run.
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600 COST 1000)
  endif()
endfunction()
