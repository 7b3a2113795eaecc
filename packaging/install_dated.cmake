# Run at install time: fills the release's date into the files that carry it and installs them. The date is
# SOURCE_DATE_EPOCH's when that is set (CMake's timestamps honour it), so every package of one commit carries
# the same date, else the time of installing.
#
# QUORVAL_DATED_DIR holds the templates, QUORVAL_DATED_FILES lists "template=destination" pairs, the
# destination relative to the installation prefix; a destination ending in ".gz" is compressed.
string(TIMESTAMP QUORVAL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP QUORVAL_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP QUORVAL_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)

# A folder of this installation's own: several packagings of one build may run at once.
string(RANDOM LENGTH 12 unique)
set(work "${QUORVAL_DATED_DIR}/out-${unique}")
foreach(pair IN LISTS QUORVAL_DATED_FILES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 template)
  list(GET pair 1 destination)
  get_filename_component(folder "${destination}" DIRECTORY)
  get_filename_component(name "${destination}" NAME)
  if(name MATCHES "^(.*)\\.gz$")
    configure_file("${QUORVAL_DATED_DIR}/${template}" "${work}/${CMAKE_MATCH_1}" @ONLY)
    # gzip -n leaves the name and the time out of the compressed file.
    execute_process(COMMAND gzip -9 -n -f "${work}/${CMAKE_MATCH_1}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not compress ${work}/${CMAKE_MATCH_1}")
    endif()
  else()
    configure_file("${QUORVAL_DATED_DIR}/${template}" "${work}/${name}" @ONLY)
  endif()
  file(INSTALL "${work}/${name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE "${work}")
