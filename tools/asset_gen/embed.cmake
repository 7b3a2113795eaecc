# Compiling web bundles into executables.
#
# quorval_embed_assets(TARGET target NAME stem FUNCTION accessor INPUT folder [QUALITY q] [DEPENDS files...])
#   Compiles the files of INPUT into TARGET as a WebAssetTable returned by quorval::assets::<accessor>(). The
#   generator runs again whenever a file below INPUT changes, appears or disappears (its depfile lists every
#   file and folder it read). DEPENDS names what makes the folder, when the build itself does.
#
# quorval_web_assets(TARGET target [FRONTEND folder])
#   Gives an executable that links quorval_assets (directly or through quorval_shell) the table the shell
#   serves, quorval::assets::embedded_web_assets(), from FRONTEND (default: QUORVAL_FRONTEND_DIR).
#
# quorval_shell_executable(NAME name [FRONTEND folder] [MAIN source])
#   A shell executable (src/main.cpp, or MAIN, on quorval_shell) serving the bundle of FRONTEND, placed in the
#   build's top folder beside quorval-runtime, where the shell looks for its runtime. The product is one of
#   these; end-to-end tests make others with bundles (and, see tests/shell, a process entry) of their own.
include_guard(GLOBAL)

# 11 is the densest setting and the default: the table ships in every download and the decoder is as fast
# either way. A lower value (9 compresses about eight times faster for about 6 % more bytes) shortens the
# build while working on the interface.
set(QUORVAL_ASSET_QUALITY 11 CACHE STRING "Brotli quality (0 to 11) of the embedded web assets")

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

function(quorval_web_assets)
  cmake_parse_arguments(W "" "TARGET;FRONTEND" "" ${ARGN})
  if(NOT W_FRONTEND)
    set(W_FRONTEND "${QUORVAL_FRONTEND_DIR}")
  endif()
  # Named after the target, so several executables of one folder keep their generated files apart.
  string(MAKE_C_IDENTIFIER "${W_TARGET}" stem)
  quorval_embed_assets(TARGET ${W_TARGET} NAME ${stem}_web FUNCTION embedded_web_assets INPUT "${W_FRONTEND}"
    QUALITY ${QUORVAL_ASSET_QUALITY})
endfunction()

function(quorval_shell_executable)
  cmake_parse_arguments(S "" "NAME;FRONTEND;MAIN" "" ${ARGN})
  if(NOT S_MAIN)
    set(S_MAIN "${PROJECT_SOURCE_DIR}/src/main.cpp")
  endif()
  add_executable(${S_NAME} "${S_MAIN}")
  target_link_libraries(${S_NAME} PRIVATE quorval_shell)
  quorval_target_flags(${S_NAME})
  set_target_properties(${S_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
  quorval_web_assets(TARGET ${S_NAME} FRONTEND "${S_FRONTEND}")
endfunction()
