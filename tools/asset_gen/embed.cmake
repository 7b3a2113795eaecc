# quorval_embed_assets(TARGET target NAME stem FUNCTION accessor INPUT folder [QUALITY q] [DEPENDS files...])
# Compiles the files of INPUT into TARGET as a WebAssetTable returned by quorval::assets::<accessor>(). The
# generator runs again whenever a file below INPUT changes, appears or disappears (its depfile lists every
# file and folder it read). DEPENDS names what makes the folder, when the build itself does.
include_guard(GLOBAL)

function(quorval_embed_assets)
  cmake_parse_arguments(E "" "TARGET;NAME;FUNCTION;INPUT;QUALITY" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/asset_table_${E_NAME}")
  set(index "${out}/${E_NAME}_index.cpp")
  set(blob "${out}/${E_NAME}.bin")
  set(extra)
  if(E_QUALITY)
    list(APPEND extra --quality ${E_QUALITY})
  endif()
  add_custom_command(
    OUTPUT "${index}" "${blob}"
    COMMAND quorval_asset_gen --input "${E_INPUT}" --output "${out}" --name ${E_NAME} --function ${E_FUNCTION}
            --depfile "${out}/${E_NAME}.d" ${extra}
    DEPENDS quorval_asset_gen ${E_DEPENDS}
    DEPFILE "${out}/${E_NAME}.d"
    COMMENT "Compiling the web assets of ${E_INPUT} into ${E_TARGET}"
    VERBATIM)
  # The index pulls the streams in with .incbin, which the compiler's own dependency list does not show.
  set_source_files_properties("${index}" PROPERTIES OBJECT_DEPENDS "${blob}")
  target_sources(${E_TARGET} PRIVATE "${index}")
endfunction()
