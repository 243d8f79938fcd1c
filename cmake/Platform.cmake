# Compiler flags and third-party dependencies for the two builds.
set(SKELVANE_WARNINGS -Wall -Wextra)
if(SKELVANE_WERROR)
  list(APPEND SKELVANE_WARNINGS -Werror)
endif()
# GCC 12 at -O3 warns -Wrestrict inside libstdc++'s own string code wherever
# a short text is joined to or assigned into a std::string (GCC bugs 105329,
# 105651; mended in GCC 13): nothing in our code to mend, and as an error it
# would stop every release build under CI.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SKELVANE_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)
endif()

# Binaries name source files relative to the tree, never by the folders of
# the machine that built them (source positions, debug information). A
# compiler cache with a base folder hands the compiler paths relative to the
# build folder, so that form is mapped too. The last map given is tried
# first: the build folder (inside the tree) before the tree; the build
# folder itself, the debug information's working folder, becomes ".", so a
# debugger started at the top of the tree finds the files. C and C++ only:
# the resource compiler takes these options too and knows none of them.
function(skelvane_map_file_prefixes)
  file(RELATIVE_PATH tree_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" tree_from_build "${tree_from_build}")
  set(maps ${CMAKE_SOURCE_DIR}/=)
  if(tree_from_build)
    list(APPEND maps ${tree_from_build}/=)
  endif()
  list(APPEND maps ${CMAKE_BINARY_DIR}=. ${CMAKE_BINARY_DIR}/=)
  foreach(map IN LISTS maps)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>")
  endforeach()
endfunction()
skelvane_map_file_prefixes()

# Every target of the project's own code calls this.
function(skelvane_target target)
  target_compile_options(${target} PRIVATE ${SKELVANE_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  get_target_property(type ${target} TYPE)
  if(SKELVANE_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  endif()
endfunction()

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
  # nlohmann-json is header-only; reach it through a folder that holds only a
  # link to it, so glibc's headers never shadow mingw's.
  set(SKELVANE_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${SKELVANE_JSON_INCLUDE})
  file(CREATE_LINK /usr/include/nlohmann ${SKELVANE_JSON_INCLUDE}/nlohmann SYMBOLIC)
  add_library(skelvane_json INTERFACE)
  target_include_directories(skelvane_json SYSTEM INTERFACE ${SKELVANE_JSON_INCLUDE})
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
  add_library(skelvane_gcrypt INTERFACE)
  target_link_libraries(skelvane_gcrypt INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY} ws2_32)
  include(WebView2Sdk)
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(skelvane_json INTERFACE)
  target_link_libraries(skelvane_json INTERFACE nlohmann_json::nlohmann_json)
  find_package(ZLIB REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(skelvane_gcrypt INTERFACE)
  target_link_libraries(skelvane_gcrypt INTERFACE PkgConfig::GCRYPT)
  find_package(CURL REQUIRED)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 libsoup-3.0)
  find_package(Threads REQUIRED)
endif()
