# The extension packs that the launcher unpacks: built from the folders beside this file
# at build time and linked into qm_browser as a generated source file.
#
# An extension's id is fixed by the "key" of its manifest: the first 32 hex digits of the
# SHA-256 of the key, each digit mapped 0-f to a-p.
set(QM_PROXY_EXTENSION_ID lhaeiaodhckodkbfkppfkmafbffdjeij)
set(QM_CANVAS_EXTENSION_ID amncmdeomofhciiihhhlpllmmnbcenoh)

function(qm_manifest_version folder out)
  file(READ ${folder}/manifest.json manifest)
  string(JSON version GET "${manifest}" version)
  set(${out} ${version} PARENT_SCOPE)
endfunction()

set(ext_dir ${CMAKE_CURRENT_LIST_DIR})
qm_manifest_version(${ext_dir}/proxy proxy_version)
qm_manifest_version(${ext_dir}/canvas canvas_version)
file(GLOB_RECURSE extension_files CONFIGURE_DEPENDS ${ext_dir}/proxy/* ${ext_dir}/canvas/*)

set(packs_source ${CMAKE_CURRENT_BINARY_DIR}/extension_packs_data.cpp)
add_custom_command(
  OUTPUT ${packs_source}
  COMMAND quillmoor-extension-packer ${packs_source}
          "代理助手" ${ext_dir}/proxy "代理" ${QM_PROXY_EXTENSION_ID} ${proxy_version}
          "canvas指纹" ${ext_dir}/canvas "canvas指纹" ${QM_CANVAS_EXTENSION_ID} ${canvas_version}
  DEPENDS quillmoor-extension-packer ${extension_files}
  COMMENT "Packing the browser extensions"
  VERBATIM)
target_sources(qm_browser PRIVATE ${packs_source})
