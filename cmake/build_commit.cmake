# Writes OUT, a header with the version and the commit the sources are built
# from ("unknown" outside a git checkout). Run at every build; the header is
# rewritten only when its text changes, so nothing else is recompiled.
# Run as: cmake -DSOURCE=<tree> -DVERSION=<x.yy> -DOUT=<header> -P build_commit.cmake

set(commit unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" describe --always --dirty --abbrev=12
    OUTPUT_VARIABLE described RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT described STREQUAL "")
    set(commit "${described}")
  endif()
endif()

string(CONCAT text "#pragma once\n// Written by the build.\n\n"
                   "inline constexpr char kBuildVersion[] = \"${VERSION}\";\n"
                   "inline constexpr char kBuildCommit[] = \"${commit}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
