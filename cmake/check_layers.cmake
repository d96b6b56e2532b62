# Fails when a source file includes a folder of src/ on its own floor or above it, includes a
# path with a ".." in it, or lies in a folder that is on no floor. Run as
#   cmake -DSOURCE_DIR=<folder holding src/> [-DSTAMP=<file>] -P check_layers.cmake
# The floors, lowest first; a folder includes only itself and the floors below it, so the
# folders of one floor (lib/ and shell/, say) never include each other. main.cpp, the only file
# at the top of src/, sits above them all.
cmake_minimum_required(VERSION 3.25)
set(floors
  "support"
  "platform ipc"
  "config manifest game"
  "updater settings download"
  "auth commands"
  "lib shell"
  "app")
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

set(known "")
set(level 0)
foreach(floor ${floors})
  string(REPLACE " " ";" folders "${floor}")
  foreach(folder ${folders})
    set(floor_of_${folder} ${level})
    list(APPEND known ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()
set(top_floor ${level})

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.cc)
set(violations "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" layer "${file}")
  if(file STREQUAL "main.cpp")
    set(own ${top_floor})
    set(where "main.cpp")
  elseif(file STREQUAL layer)
    string(APPEND violations "  src/${file}: only main.cpp belongs at the top of src/\n")
    continue()
  elseif(NOT layer IN_LIST known)
    string(APPEND violations
      "  src/${file}: src/${layer}/ is on no floor; give it one in cmake/check_layers.cmake\n")
    continue()
  else()
    set(own ${floor_of_${layer}})
    set(where "${layer}/")
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
    if(target MATCHES "(^|[/\\\\])\\.\\.([/\\\\]|$)")
      string(APPEND violations "  src/${file} includes ${target} (a path with .. in it)\n")
      continue()
    endif()
    string(REGEX MATCH "^[^/\\\\]+" target_layer "${target}")
    if(target STREQUAL target_layer OR NOT target_layer IN_LIST known OR target_layer STREQUAL layer)
      continue()  # a file beside this one, a header from outside src/, or its own folder
    endif()
    if(NOT floor_of_${target_layer} LESS own)
      string(APPEND violations
        "  src/${file} includes ${target} (${target_layer}/ is not on a floor below ${where})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Layering broken:\n${violations}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
