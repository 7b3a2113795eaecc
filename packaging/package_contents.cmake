# What a package of the shell holds, as install rules, and the CPack configuration of a release.
#
# quorval_package_contents(SHELL target RUNTIME target-or-file VERSION semver [COMPONENT name])
#   Installs, below the installation prefix:
#
#     libexec/quorval-desktop/quorval-desktop   SHELL, whose file must be named quorval-desktop
#     libexec/quorval-desktop/quorval-runtime   RUNTIME beside it: a target of this build (stripped with the
#                                               shell), or a file installed as it is
#     bin/quorval-desktop                       a link to the shell, the command the desktop entry runs
#     share/applications/<identifier>.desktop
#     share/icons/hicolor/<size>/apps/<identifier>.png
#     share/metainfo/<identifier>.metainfo.xml  of release VERSION
#     share/doc/quorval-desktop/copyright, changelog.Debian.gz
#
#   The shell and the runtime share a private folder rather than bin/: the runtime is no command of its own, and
#   the shell finds it beside its real path, which the link in bin/ does not change.
#
#   Without COMPONENT these are the installation's own rules, which `cmake --install` and scripts/package follow.
#   With COMPONENT they make a separate installation that is only installed when that component is asked for by
#   name: the tests package other releases of the shell that way, by the very rules of the product's packages.
#
# quorval_package_config(COMPONENT name VERSION semver OUTPUT file)
#   Writes a CPack configuration that packages the installation of COMPONENT as release VERSION, with every other
#   setting the build's own (its CPackConfig.cmake): scripts/package --cpack-config FILE makes those packages.
include("${CMAKE_CURRENT_LIST_DIR}/package_version.cmake")

set(QUORVAL_PRODUCT_NAME "Quorval")
set(QUORVAL_PACKAGE_NAME "quorval-desktop")
set(QUORVAL_PACKAGE_MAINTAINER "Quorval <packages@quorval.app>" CACHE STRING
    "Maintainer named in the packages, as \"Name <address>\"")
set(QUORVAL_PACKAGE_RELEASE 1)
set(QUORVAL_PACKAGE_APP_DIR "libexec/${QUORVAL_PACKAGE_NAME}")
set(QUORVAL_PACKAGE_DOC_DIR "share/doc/${QUORVAL_PACKAGE_NAME}")
set(QUORVAL_PACKAGE_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}/linux")
set(QUORVAL_PACKAGE_INSTALL_DATED "${CMAKE_CURRENT_LIST_DIR}/install_dated.cmake")

function(quorval_package_contents)
  cmake_parse_arguments(P "" "SHELL;RUNTIME;VERSION;COMPONENT" "" ${ARGN})
  if(NOT P_SHELL OR NOT P_RUNTIME OR NOT P_VERSION)
    message(FATAL_ERROR "quorval_package_contents needs SHELL, RUNTIME and VERSION")
  endif()
  # Folders made by the installation are 0755 whatever the umask of the one who packages.
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(app_dir "${QUORVAL_PACKAGE_APP_DIR}")
  set(doc_dir "${QUORVAL_PACKAGE_DOC_DIR}")
  set(work "${PROJECT_BINARY_DIR}/packaging")
  set(component)
  if(P_COMPONENT)
    set(component COMPONENT "${P_COMPONENT}" EXCLUDE_FROM_ALL)
    string(APPEND work "/${P_COMPONENT}")
  endif()

  # The values the templates name.
  set(QUORVAL_VERSION "${P_VERSION}")
  quorval_package_versions("${P_VERSION}" deb_version rpm_version)
  set(QUORVAL_DEB_FULL_VERSION "${deb_version}-${QUORVAL_PACKAGE_RELEASE}")
  if(deb_version MATCHES "~")
    set(QUORVAL_RELEASE_TYPE development)
  else()
    set(QUORVAL_RELEASE_TYPE stable)
  endif()

  get_target_property(shell_name ${P_SHELL} OUTPUT_NAME)
  if(NOT shell_name)
    set(shell_name "${P_SHELL}")
  endif()
  if(NOT shell_name STREQUAL QUORVAL_PACKAGE_NAME)
    message(FATAL_ERROR "the packaged shell ${P_SHELL} must be built as \"${QUORVAL_PACKAGE_NAME}\"")
  endif()
  install(TARGETS ${P_SHELL} RUNTIME DESTINATION "${app_dir}" ${component})
  # Each package rewrites the shell's package-kind mark; the link makes sure the mark is there to rewrite.
  target_link_options(${P_SHELL} PRIVATE "LINKER:--require-defined=quorval_package_kind_mark")
  if(TARGET ${P_RUNTIME})
    install(TARGETS ${P_RUNTIME} RUNTIME DESTINATION "${app_dir}" ${component})
  elseif(EXISTS "${P_RUNTIME}")
    # A runtime built elsewhere is packaged as it was built: it is neither stripped nor marked here.
    install(PROGRAMS "${P_RUNTIME}" DESTINATION "${app_dir}" RENAME quorval-runtime ${component})
  else()
    message(FATAL_ERROR "the runtime ${P_RUNTIME} to package is neither a target nor an existing file")
  endif()

  file(MAKE_DIRECTORY "${work}/bin")
  file(CREATE_LINK "../${app_dir}/${QUORVAL_PACKAGE_NAME}" "${work}/bin/${QUORVAL_PACKAGE_NAME}" SYMBOLIC)
  install(FILES "${work}/bin/${QUORVAL_PACKAGE_NAME}" DESTINATION bin ${component})

  configure_file("${QUORVAL_PACKAGE_TEMPLATES}/desktop-entry.in" "${work}/${QUORVAL_IDENTIFIER}.desktop" @ONLY)
  install(FILES "${work}/${QUORVAL_IDENTIFIER}.desktop" DESTINATION share/applications ${component})

  # The packaging settings' icons for this system, each in the hicolor folder of its size and scale. The
  # others on the list (icon.icns, icon.ico) are the macOS and Windows formats.
  foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=128x128@2")
    string(REPLACE "=" ";" icon "${icon}")
    list(GET icon 0 file)
    list(GET icon 1 folder)
    install(FILES "${PROJECT_SOURCE_DIR}/icons/${file}" DESTINATION "share/icons/hicolor/${folder}/apps"
            RENAME "${QUORVAL_IDENTIFIER}.png" ${component})
  endforeach()

  # The metainfo, the changelog and the copyright carry the release's date, which is only known when the
  # files are installed: the time of the last commit when scripts/package gives it in SOURCE_DATE_EPOCH, else
  # the time of installing. Their other values are filled in now; the date placeholders are kept for then.
  set(QUORVAL_RELEASE_DATE "@QUORVAL_RELEASE_DATE@")
  set(QUORVAL_RELEASE_YEAR "@QUORVAL_RELEASE_YEAR@")
  set(QUORVAL_RELEASE_TIME "@QUORVAL_RELEASE_TIME@")
  set(dated_files
      "metainfo.xml.in=share/metainfo/${QUORVAL_IDENTIFIER}.metainfo.xml"
      "changelog.in=${doc_dir}/changelog.Debian.gz"
      "copyright.in=${doc_dir}/copyright")
  foreach(pair IN LISTS dated_files)
    string(REGEX REPLACE "=.*" "" template "${pair}")
    configure_file("${QUORVAL_PACKAGE_TEMPLATES}/${template}" "${work}/dated/${template}" @ONLY)
  endforeach()
  install(CODE "set(QUORVAL_DATED_DIR \"${work}/dated\")
set(QUORVAL_DATED_FILES \"${dated_files}\")" ${component})
  install(SCRIPT "${QUORVAL_PACKAGE_INSTALL_DATED}" ${component})
endfunction()

function(quorval_package_config)
  cmake_parse_arguments(C "" "COMPONENT;VERSION;OUTPUT" "" ${ARGN})
  quorval_package_versions("${C_VERSION}" deb_version rpm_version)
  file(WRITE "${C_OUTPUT}" "\
# Made by quorval_package_config: the packages of the installation component \"${C_COMPONENT}\" as release
# ${C_VERSION}, every other setting being the build's own.
include(\"${PROJECT_BINARY_DIR}/CPackConfig.cmake\")
set(CPACK_PACKAGE_VERSION \"${C_VERSION}\")
set(CPACK_DEBIAN_PACKAGE_VERSION \"${deb_version}\")
set(CPACK_RPM_PACKAGE_VERSION \"${rpm_version}\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};${C_COMPONENT};/\")
")
endfunction()
