#!/usr/bin/env bash
# Runs a Windows program of the Windows build under Wine, in the Wine prefix given first (the
# build's own: nothing of the user's ~/.wine is touched, and its process list holds only the
# build's programs). The prefix is made at the first use; Wine's messages stay quiet.
#
#   tools/wine-run.sh build/windows/wineprefix build/windows/test_platform.exe --gtest_list_tests
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine would open a window to say it is installing Mono or Gecko; there is no display.
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.made" ]; then
      rm -rf "$prefix"
      wine wineboot --init >/dev/null 2>&1
      wineserver --wait
      touch "$prefix/.made"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
