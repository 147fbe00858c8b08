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
  # Headers are included by their path from the project root ("support/thread_pool.h"); a
  # target sees the headers of the modules it links and no others.
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_LIBS})
endfunction()
