# Fails when a source file includes a layer above its own. Run as
#   cmake -DSOURCE_DIR=<folder holding src/> [-DSTAMP=<file>] -P check_layers.cmake
# Rules: ipc/ (the call types) includes neither lib/ nor shell/ nor app/; lib/ and every other
# folder of the core include neither shell/ nor app/; shell/ includes neither lib/ nor app/ (it
# reaches the dispatcher only through ipc/). Only app/ and main.cpp see everything.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.cc)
set(violations "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" layer "${file}")
  if(file STREQUAL layer)
    continue()  # main.cpp and other files at the top of src/
  endif()
  if(layer STREQUAL "app")
    continue()
  elseif(layer STREQUAL "ipc")
    set(forbidden lib shell app)
  elseif(layer STREQUAL "shell")
    set(forbidden lib app)
  else()
    set(forbidden shell app)
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
    string(REGEX MATCH "^[^/]+" target_layer "${target}")
    if(target_layer IN_LIST forbidden AND NOT target STREQUAL target_layer)
      string(APPEND violations "  src/${file} includes ${target} (${layer}/ must not use ${target_layer}/)\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Layering broken:\n${violations}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
