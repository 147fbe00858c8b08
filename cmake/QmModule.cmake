# qm_add_module(target PUBLIC_LIBS ... ) builds every .cpp of the calling folder into one
# static library. Files are globbed so that work in parallel on one folder needs no edits here.
function(qm_add_module target)
  cmake_parse_arguments(M "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose code is not written yet still yields a library others can link.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    # Written once, so that configuring again does not rebuild it.
    if(NOT EXISTS ${sources})
      file(WRITE ${sources} "")
    endif()
  endif()
  add_library(${target} STATIC ${sources})
  # Headers are included by their path from the project root ("support/thread_pool.h"), one
  # include root for all; the walls a layer must not cross are built by qm_module_forbid.
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_LIBS})
  # ATK belongs to the window's layers (platform/, ui/): the other modules cannot include it
  # even though the platform library hands its include path on.
  if(NOT target STREQUAL "qm_platform" AND NOT target STREQUAL "qm_ui")
    qm_module_forbid_headers(${target} "ATK belongs to platform/ and ui/" atk/atk.h atk-bridge.h
                             atspi/atspi.h)
  endif()
endfunction()

# qm_write_wall(file text) writes a header that stops the build, only when its text is new, so
# that configuring again rebuilds nothing.
function(qm_write_wall wall text)
  set(old "")
  if(EXISTS ${wall})
    file(READ ${wall} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${wall} "${text}")
  endif()
endfunction()

# qm_module_forbid_headers(target reason header ...) shadows system headers for the target's
# sources with one that stops the build and gives the reason.
function(qm_module_forbid_headers target reason)
  set(walls ${CMAKE_CURRENT_BINARY_DIR}/${target}_library_walls)
  foreach(header IN LISTS ARGN)
    qm_write_wall(${walls}/${header}
                  "#error \"${target} may not include <${header}>: ${reason}\"\n")
  endforeach()
  target_include_directories(${target} BEFORE PRIVATE ${walls})
endfunction()

# qm_module_forbid(target folder ...) keeps the target's sources from including the headers of
# the given folders (relative to the project root): every such header is shadowed, for this
# target alone, by one that stops the build and says why. One include root serves all modules,
# so a wall a layer must not cross is built here (scripts/check-layers checks the headers too).
function(qm_module_forbid target)
  set(walls ${CMAKE_CURRENT_BINARY_DIR}/${target}_walls)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    foreach(header IN LISTS headers)
      qm_write_wall(${walls}/${header}
                    "#error \"${target} may not include ${header}: ${folder}/ is outside its layer\"\n")
    endforeach()
  endforeach()
  target_include_directories(${target} BEFORE PRIVATE ${walls})
endfunction()
