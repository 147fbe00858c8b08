# qm_embed_files(target FILES a.png b.png ...) compiles the files' bytes into `target`.
# Each file becomes, in namespace qm::embedded, `extern const unsigned char NAME[]` and
# `extern const std::size_t NAME_size`, NAME being the file's path in the source tree with
# every character that cannot stand in a C++ name turned into "_"
# (ui/artwork/caption_sprite.png: ui_artwork_caption_sprite_png).
# The source is written again whenever a file changes.
function(qm_embed_files target)
  cmake_parse_arguments(E "" "" "FILES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(inputs)
  foreach(file IN LISTS E_FILES)
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inputs ${path})
  endforeach()
  string(REPLACE ";" "|" joined "${inputs}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DQM_EMBED_OUTPUT=${output} "-DQM_EMBED_INPUTS=${joined}"
            -DQM_EMBED_ROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/QmEmbedWrite.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/QmEmbedWrite.cmake
    COMMENT "Embedding ${target} files"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
