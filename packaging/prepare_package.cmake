# Run by CPack in each package's staging folder, after the installation and before the package is made.
# It rewrites the shell's package-kind mark to name the package it goes into, so the updater of the installed
# shell asks for this kind's release and installs updates with this kind's tool; it leaves the Debian
# changelog out of the RPM package, which keeps its history in its own header; and it gives every file the
# release's time.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(kind deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(kind rpm)
else()
  message(FATAL_ERROR "no package-kind mark is known for the CPack generator ${CPACK_GENERATOR}")
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

set(executable "${root}/${CPACK_QUORVAL_MARKED_EXECUTABLE}")
execute_process(COMMAND "${CPACK_QUORVAL_MARK_TOOL}" "${executable}" ${kind} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not mark ${executable} as a ${kind} package's executable")
endif()

if(NOT kind STREQUAL "deb")
  file(REMOVE "${root}/${CPACK_QUORVAL_DEBIAN_ONLY}")
endif()

# CPack writes SOURCE_DATE_EPOCH as every time of the Debian package itself, but rpmbuild only lowers later
# times to it: files older than the release (a picture from the source tree) would keep the time of their
# checkout, and the package would differ from one checkout to the next.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the times of the files in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  endif()
endif()
