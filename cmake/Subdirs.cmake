# SKELVANE_ONLY (a list of folders such as "platform/url;src") limits the
# configured areas to those and the folders above them, so one area can be
# built while another is mid-change. Empty: everything.
set(SKELVANE_ONLY "" CACHE STRING "Configure only these source folders (for local work)")

function(skelvane_area_wanted rel out)
  if(NOT SKELVANE_ONLY)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(only IN LISTS SKELVANE_ONLY)
    string(FIND "${only}/" "${rel}/" at_start)
    string(FIND "${rel}/" "${only}/" below)
    if(at_start EQUAL 0 OR below EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so
# areas can be added without editing a shared list.
function(skelvane_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      skelvane_area_wanted("${here}/${child}" wanted)
      if(wanted)
        add_subdirectory(${child})
      endif()
    endif()
  endforeach()
endfunction()
