# Turns files into C++ sources at build time: skelvane_embed(target NAMESPACE ns FILES a.js b.png)
# gives, per file, `extern const std::string_view <ns>::<stem>` in a generated header <target>.h.
function(skelvane_embed target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(sources)
  set(decls)
  foreach(file IN LISTS E_FILES)
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(stem ${file} NAME)
    string(MAKE_C_IDENTIFIER ${stem} ident)
    set(cpp ${out_dir}/${target}_${ident}.cpp)
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${cpp} -DNS=${E_NAMESPACE} -DNAME=${ident}
              -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${abs} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake VERBATIM)
    list(APPEND sources ${cpp})
    string(APPEND decls "extern const std::string_view ${ident};\n")
  endforeach()
  file(WRITE ${out_dir}/${target}.h.tmp
    "#pragma once\n#include <string_view>\nnamespace ${E_NAMESPACE} {\n${decls}}\n")
  file(COPY_FILE ${out_dir}/${target}.h.tmp ${out_dir}/${target}.h ONLY_IF_DIFFERENT)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
