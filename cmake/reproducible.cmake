# Reproducible Windows executables: the same sources and payload give the same bytes.
#
# The one varying field GNU ld writes into a PE image is the COFF header's TimeDateStamp (the
# optional header's CheckSum is computed over the image, so it follows). ld takes it from the
# environment variable SOURCE_DATE_EPOCH when set (binutils 2.35 and later) instead of the
# clock, so every link runs with that variable set to BRUNELAQUE_BUILD_EPOCH:
#   1. SOURCE_DATE_EPOCH from the environment of the configure step, when set;
#   2. else the committer date of the checked-out commit (git log -1 --format=%ct);
#   3. else 0 (no git, or not a git checkout).
# Source paths are mapped to relative ones, so that the folder the sources lie in cannot show in
# the bytes either (__FILE__, for instance).
set(BRUNELAQUE_BUILD_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BRUNELAQUE_BUILD_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_origin "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESULT_VARIABLE git_result
                    OUTPUT_VARIABLE git_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_result EQUAL 0 AND git_epoch MATCHES "^[0-9]+$")
      set(BRUNELAQUE_BUILD_EPOCH "${git_epoch}")
      set(epoch_origin "the last commit")
      # A new commit or a checkout changes the stamp: configure again when HEAD moves.
      foreach(git_file HEAD logs/HEAD)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${git_file}
                        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_path
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(git_path AND EXISTS "${git_path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_path}")
        endif()
      endforeach()
    endif()
  endif()
endif()
if(BRUNELAQUE_BUILD_EPOCH STREQUAL "")
  set(BRUNELAQUE_BUILD_EPOCH 0)
  set(epoch_origin "no SOURCE_DATE_EPOCH and no commit")
endif()
# The header field holds 32 bits; a larger value would be cut, not kept.
if(NOT BRUNELAQUE_BUILD_EPOCH MATCHES "^[0-9]+$" OR BRUNELAQUE_BUILD_EPOCH GREATER 4294967295)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a count of seconds below 2^32, not '${BRUNELAQUE_BUILD_EPOCH}'")
endif()
message(STATUS "Link time stamp: ${BRUNELAQUE_BUILD_EPOCH} (${epoch_origin})")

set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BRUNELAQUE_BUILD_EPOCH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BRUNELAQUE_BUILD_EPOCH})
target_compile_options(project_options INTERFACE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
