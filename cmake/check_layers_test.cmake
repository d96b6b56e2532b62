# Runs check_layers.cmake on small trees written here, one per row: each must pass or fail as
# stated. Run as cmake -DWORK_DIR=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
set(rows
  "ok|lib/a.cpp|ipc/command_call.h"
  "ok|shell/a.cpp|ipc/command_call.h"
  "ok|app/run.cpp|shell/shell.h"
  "ok|main.cpp|app/run.h"
  "ok|download/a.h|ipc/command_call.h"
  "ok|lib/a.cpp|shellfish/a.h"
  "bad|lib/a.cpp|shell/shell.h"
  "bad|lib/a.h|app/run.h"
  "bad|ipc/a.h|lib/commands.h"
  "bad|ipc/a.cpp|shell/shell.h"
  "bad|shell/a.cpp|lib/commands.h"
  "bad|download/a.h|shell/shell.h")
set(failures "")
set(n 0)
foreach(row ${rows})
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 expect)
  list(GET parts 1 file)
  list(GET parts 2 include)
  math(EXPR n "${n} + 1")
  set(root ${WORK_DIR}/layers_case_${n})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/${file} "#pragma once\n#include <vector>\n  #  include \"${include}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    string(APPEND failures "  ${file} including ${include} was refused: ${err}\n")
  elseif(expect STREQUAL "bad" AND rc EQUAL 0)
    string(APPEND failures "  ${file} including ${include} was let through\n")
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()
if(failures)
  message(FATAL_ERROR "check_layers:\n${failures}")
endif()
