# Runs check_layers.cmake on small trees written here, one per row: each must pass or fail as
# stated, and a refusal must name the file. An include that starts with "<" is written as it
# stands, any other in quotes. Run as cmake -DWORK_DIR=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
set(rows
  # support
  "ok|support/a.cpp|support/result.h"
  "bad|support/http_client.cpp|lib/commands.h"
  "bad|support/a.h|<platform/files.h>"
  # platform, ipc
  "ok|platform/a.cpp|support/result.h"
  "ok|ipc/a.h|support/strict_json.h"
  "bad|ipc/a.h|platform/files.h"
  "bad|platform/a.cpp|config/service.h"
  # config, manifest, game
  "ok|config/a.h|platform/files.h"
  "ok|game/a.cpp|ipc/command_call.h"
  "bad|config/built_in_config.h|updater/semver.h"
  "bad|manifest/a.cpp|game/game_client.h"
  # updater, settings, download
  "ok|updater/a.h|config/built_in_config.h"
  "ok|settings/a.cpp|game/game_client.h"
  "bad|download/a.cpp|settings/config.h"
  "bad|updater/a.h|auth/service_api.h"
  # auth, commands
  "ok|auth/a.cpp|settings/config.h"
  "ok|commands/a.cpp|manifest/manifest.h"
  "bad|auth/remember.h|lib/auth_state.h"
  "bad|commands/a.cpp|auth/service_api.h"
  # lib, shell
  "ok|lib/a.cpp|auth/remember.h"
  "ok|shell/a.cpp|ipc/command_call.h"
  "bad|lib/a.cpp|shell/shell.h"
  "bad|shell/a.cpp|lib/commands.h"
  "bad|lib/a.h|app/run.h"
  # app, and main.cpp above it
  "ok|app/run.cpp|shell/shell.h"
  "ok|app/run.cpp|lib/invoke_handler.h"
  "ok|main.cpp|app/run.h"
  "ok|main.cpp|support/result.h"
  # paths with .., folders on no floor, headers from elsewhere
  "bad|lib/login.cpp|../shell/shell.h"
  "bad|lib/a.cpp|auth/../auth/remember.h"
  "bad|support/a.cpp|<support/../support/utf8.h>"
  "ok|support/a.h|support/a..b.h"
  "ok|lib/a.cpp|shellfish/a.h"
  "ok|lib/a.cpp|helper.h"
  "bad|tools/a.cpp|support/result.h"
  "bad|stray.cpp|support/result.h")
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
  if(NOT include MATCHES "^<")
    set(include "\"${include}\"")
  endif()
  file(WRITE ${root}/src/${file} "#pragma once\n#include <vector>\n  #  include ${include}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    string(APPEND failures "  ${file} including ${include} was refused: ${err}\n")
  elseif(expect STREQUAL "bad" AND rc EQUAL 0)
    string(APPEND failures "  ${file} including ${include} was let through\n")
  elseif(expect STREQUAL "bad" AND NOT err MATCHES "src/${file}")
    string(APPEND failures "  ${file} including ${include} was refused without naming it: ${err}\n")
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()
if(failures)
  message(FATAL_ERROR "check_layers:\n${failures}")
endif()
