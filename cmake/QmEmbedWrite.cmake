# Script of qm_embed_files (QmEmbed.cmake): writes QM_EMBED_OUTPUT from the files in
# QM_EMBED_INPUTS ("|"-separated),
# named by their paths relative to QM_EMBED_ROOT.
string(REPLACE "|" ";" inputs "${QM_EMBED_INPUTS}")
set(text "// Written by cmake/QmEmbedWrite.cmake; do not edit.\n#include <cstddef>\n\nnamespace qm::embedded {\n")
foreach(path IN LISTS inputs)
  file(RELATIVE_PATH name ${QM_EMBED_ROOT} ${path})
  string(MAKE_C_IDENTIFIER "${name}" name)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${name}[] = {\n${bytes}0};\n"
                     "extern const std::size_t ${name}_size = ${size};\n")
endforeach()
string(APPEND text "}  // namespace qm::embedded\n")
file(WRITE ${QM_EMBED_OUTPUT} "${text}")
