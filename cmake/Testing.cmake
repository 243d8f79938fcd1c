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

# skelvane_test(name SOURCES ... [LIBS ...] [WINDOWS_LIBS ...] [DEFINITIONS ...]
#               [INCLUDES ...] [DEPENDS target ...] [PROPERTIES name value ...])
# One GoogleTest executable and its ctest entries; every unit test is declared
# this way. LIBS are linked privately, WINDOWS_LIBS too in the Windows build
# only; DEFINITIONS are its compile definitions; INCLUDES come before every
# other include folder; DEPENDS are targets built first (programs the test
# starts, runtimes it loads); PROPERTIES go on each of its ctest entries (one
# per executable under Wine, one per case on Linux).
# Tests find the test data and the source tree through testsupport.h
# (paths compiled in; SKELVANE_TESTDATA / SKELVANE_SOURCE_DIR override them).
function(skelvane_test name)
  if(NOT SKELVANE_TESTS)
    return()
  endif()
  # PARSE_ARGV keeps a list-valued property ("a;b") one value.
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "SOURCES;LIBS;WINDOWS_LIBS;DEFINITIONS;INCLUDES;DEPENDS;PROPERTIES")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "skelvane_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  skelvane_target(${name})
  if(T_INCLUDES)
    target_include_directories(${name} BEFORE PRIVATE ${T_INCLUDES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} skelvane_gtest skelvane_testsupport)
  if(WIN32 AND T_WINDOWS_LIBS)
    target_link_libraries(${name} PRIVATE ${T_WINDOWS_LIBS})
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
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
      ENVIRONMENT_MODIFICATION "GTEST_OUTPUT=set:xml:${reports}/${name}.xml" ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 600 ${T_PROPERTIES})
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
