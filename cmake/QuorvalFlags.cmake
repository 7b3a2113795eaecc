# Compiler flags shared by every target of the project.

set(QUORVAL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(QUORVAL_WERROR)
  list(APPEND QUORVAL_WARNINGS -Werror)
endif()

if(QUORVAL_SANITIZE)
  add_compile_options(-fsanitize=${QUORVAL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(QUORVAL_SANITIZE MATCHES "thread")
    # Library and compiler limit: GCC warns that ThreadSanitizer does not model atomic_thread_fence, which
    # Boost.Asio's headers use, and -Werror would fail every build. Remove once GCC's ThreadSanitizer models
    # fences or Boost.Asio no longer uses them.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${QUORVAL_SANITIZE})
endif()

# Applies the project's warnings to one of its own targets (not to generated or third-party code).
function(quorval_target_flags target)
  target_compile_options(${target} PRIVATE ${QUORVAL_WARNINGS})
endfunction()

# Declares one area library from the sources of a folder (recursively), with the project's flags.
#   quorval_area_library(NAME quorval_sidecar DIR ${CMAKE_CURRENT_SOURCE_DIR} LIBS ...)
function(quorval_area_library)
  cmake_parse_arguments(A "" "NAME;DIR" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${A_DIR}/*.cpp")
  foreach(pattern IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    # An area whose code has not landed yet still gives a library, so the others can link it.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_empty.cpp")
    file(WRITE "${sources}" "// No sources yet.\n")
  endif()
  add_library(${A_NAME} STATIC ${sources})
  target_include_directories(${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
  quorval_target_flags(${A_NAME})
endfunction()
