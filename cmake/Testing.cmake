# Unit tests: GoogleTest in both builds. The Windows build compiles Debian's
# GoogleTest sources with the cross compiler; its tests run under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR.
if(SKELVANE_TESTS)
  enable_testing()
  include(GoogleTest)
  if(WIN32)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    add_library(skelvane_gtest INTERFACE)
    target_link_libraries(skelvane_gtest INTERFACE gtest gmock gtest_main)
  else()
    find_package(GTest REQUIRED)
    add_library(skelvane_gtest INTERFACE)
    target_link_libraries(skelvane_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
endif()

# Test data lives in the repository (testdata/); a plain variable so build
# trees configured before it moved pick it up without a fresh cache.
set(SKELVANE_TESTDATA ${CMAKE_SOURCE_DIR}/testdata)

# skelvane_test(name SOURCES ... LIBS ...): one GoogleTest executable.
# Tests find the test data and the source tree through testsupport.h
# (paths compiled in; SKELVANE_TESTDATA / SKELVANE_SOURCE_DIR override them).
function(skelvane_test name)
  if(NOT SKELVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  skelvane_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} skelvane_gtest skelvane_testsupport)
  if(WIN32)
    # Discovery would start Wine once per executable at build time; one ctest
    # entry per executable keeps the build fast.
    # Each program leaves a report of its cases (test-cases/<name>.xml), which
    # the test summary counts; under Wine the tree is on drive Z:.
    set(reports ${CMAKE_BINARY_DIR}/test-cases)
    if(CMAKE_CROSSCOMPILING)
      set(reports Z:${reports})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600
      ENVIRONMENT_MODIFICATION "GTEST_OUTPUT=set:xml:${reports}/${name}.xml")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# Benchmarks (Linux build only; measured in release mode).
function(skelvane_benchmark name)
  if(NOT SKELVANE_BENCHMARKS OR WIN32)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  skelvane_target(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main skelvane_testsupport)
endfunction()
