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

# Declares one of the project's static libraries from the sources it names (relative to the calling folder),
# with the project's flags; every library includes from src/. PUBLIC names what its headers need, PRIVATE what
# only its sources use.
#   quorval_library(quorval_sidecar SOURCES launch.cpp ... PUBLIC quorval_base PRIVATE PkgConfig::SODIUM)
function(quorval_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "quorval_library(${name}) names no sources")
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  quorval_target_flags(${name})
endfunction()
