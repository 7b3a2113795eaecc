# The product's semantic version in the forms the Debian and RPM package formats accept, chosen so that the
# package tools order releases as the updater does: a pre-release before its release, and numbered
# pre-releases by their numbers.
#
#   0.2.0-alpha.28   ->  Debian 0.2.0~alpha.28 (revision 1), RPM 0.2.0~alpha.28 (release 1)
#   0.2.0            ->  Debian 0.2.0 (revision 1),          RPM 0.2.0 (release 1)
#   1.0.0-rc.1+b.7   ->  Debian 1.0.0~rc.1+b.7,              RPM 1.0.0~rc.1+b.7
#
# Both formats sort "~" before everything, even the end of the text, so "0.2.0~alpha.28" comes before "0.2.0",
# and both compare runs of digits as numbers, so "alpha.28" comes after "alpha.9" as it does for the updater.
# The pre-release keeps its hyphens in the Debian form (its fixed revision makes them legal there); RPM allows
# no hyphen in a version, so there they become "_", which RPM, like ".", reads as a separator.
#
# Include it and call quorval_package_versions(<semver> <deb-out> <rpm-out>), or run it as a script to print
# both forms: cmake -DVERSION=0.2.0-alpha.28 -P package_version.cmake prints "deb 0.2.0~alpha.28" and
# "rpm 0.2.0~alpha.28" on two lines, or stops with a message when VERSION is not a semantic version.
include_guard(GLOBAL)

function(quorval_package_versions version deb_out rpm_out)
  set(number "(0|[1-9][0-9]*)")
  set(identifiers "[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*")
  if(NOT version MATCHES "^${number}\\.${number}\\.${number}(-(${identifiers}))?(\\+(${identifiers}))?$")
    message(FATAL_ERROR "\"${version}\" is not a semantic version (major.minor.patch[-pre-release][+build])")
  endif()
  set(core "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  set(pre "${CMAKE_MATCH_5}")
  set(build "${CMAKE_MATCH_8}")
  if(pre MATCHES "(^|\\.)0[0-9]+(\\.|$)")
    message(FATAL_ERROR "\"${version}\" is not a semantic version: a number in its pre-release has a leading zero")
  endif()

  set(deb "${core}")
  set(rpm "${core}")
  if(NOT pre STREQUAL "")
    string(REPLACE "-" "_" rpm_pre "${pre}")
    string(APPEND deb "~${pre}")
    string(APPEND rpm "~${rpm_pre}")
  endif()
  if(NOT build STREQUAL "")
    string(REPLACE "-" "_" rpm_build "${build}")
    string(APPEND deb "+${build}")
    string(APPEND rpm "+${rpm_build}")
  endif()
  set(${deb_out} "${deb}" PARENT_SCOPE)
  set(${rpm_out} "${rpm}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorval_package_versions("${VERSION}" deb rpm)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "deb ${deb}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "rpm ${rpm}")
endif()
