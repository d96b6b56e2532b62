#!/usr/bin/env bash
# Starts the launcher from a build folder. When no game service is configured in the environment,
# the development game service is started on loopback with a small demo game and the launcher is
# pointed at it. Without a display the window runs on a virtual one. Once the window is up, says
# where the launcher keeps its files.
#   DM_DEV_CHUNK_DELAY_MS=N   the service pauses N ms after every 256 KiB of a game file, so that an
#                             install lasts long enough to watch (500: about twenty seconds)
#   DM_DEV_UPDATE=VERSION     the service offers this launcher as version VERSION, signed with the
#                             development key; the launcher then runs from a copy of the build, so
#                             that taking the update never replaces the build's own file
set -euo pipefail
build=${1:?build folder}
launcher_binary=$build/dunmarrow
service_line="none of ours: DM_API_URL=${DM_API_URL:-} DM_MANIFEST_URL=${DM_MANIFEST_URL:-}"
if [ -z "${DM_API_URL:-}${DM_MANIFEST_URL:-}" ] && [ -x "$build/tools/devservice/dm_devservice" ]; then
  work=$(mktemp -d)
  export DM_ROOT=${DM_ROOT:-$HOME/.local/share/Dunmarrow}
  mkdir -p "$DM_ROOT"
  # The service's accounts and remember tokens outlive it, so a restart keeps the player signed in.
  state=$DM_ROOT/devservice-state.json
  update=()
  if [ -n "${DM_DEV_UPDATE:-}" ]; then
    mkdir "$work/offered" "$work/launcher"
    cp "$build/dunmarrow" "$work/offered/dunmarrow"
    cp "$build/dunmarrow" "$work/launcher/dunmarrow"
    # The launcher looks for the reg stand-in beside itself when PATH has none.
    [ -x "$build/reg" ] && cp "$build/reg" "$work/launcher/reg"
    launcher_binary=$work/launcher/dunmarrow
    update=(--update-version "$DM_DEV_UPDATE" --update-artifact "$work/offered/dunmarrow")
  fi
  # The game server listens on DM_GAME_HOST when given, else on 127.0.0.1 or, when another run
  # holds that, on another loopback address.
  "$build/tools/devservice/dm_devservice" --demo "$work/demo" --port-file "$work/port" \
    --game-host "${DM_GAME_HOST:-}" --game-host-file "$work/game-host" --state "$state" \
    --chunk-delay-ms "${DM_DEV_CHUNK_DELAY_MS:-0}" "${update[@]}" >/dev/null &
  service=$!
  trap 'kill $service 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port")
  export DM_API_URL="http://127.0.0.1:$port" DM_MANIFEST_URL="http://127.0.0.1:$port/manifest.json"
  # Development builds ask the local service for launcher updates too (it offers none unless told).
  export DM_UPDATE_URL=${DM_UPDATE_URL:-http://127.0.0.1:$port/launcher/latest.json}
  export DM_GAME_HOST=$(cat "$work/game-host")
  service_line="$DM_API_URL (manifest $DM_MANIFEST_URL, game server $DM_GAME_HOST:25100, demo game in $work/demo, accounts in $state)"
  [ -n "${DM_DEV_UPDATE:-}" ] && service_line="$service_line; offering launcher $DM_DEV_UPDATE, this launcher running from $launcher_binary"
fi

# A sanitizer build's window needs the suppression of a false report in WebKit (the file says why).
if grep -q '^DM_SANITIZE:STRING=.*undefined' "$build/CMakeCache.txt" 2>/dev/null; then
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/window/ubsan.supp}
fi
# The thread sanitizer's build: the races inside the libraries that it cannot see the order of
# are suppressed (the file says why, line by line).
if grep -q '^DM_SANITIZE:STRING=.*thread' "$build/CMakeCache.txt" 2>/dev/null; then
  export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/tsan.supp:second_deadlock_stack=1}
fi

# Where the files are, once the window shows.
tell_where() {
  local pid=$1 root install
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    DISPLAY=${shown_on:-$DISPLAY} xdotool search --onlyvisible --name '^Dunmarrow$' >/dev/null 2>&1 && break
    sleep 0.2
  done
  if [ -n "${DM_ROOT+set}" ]; then root=$DM_ROOT
  elif [ -n "${LOCALAPPDATA:-}" ]; then root=$LOCALAPPDATA/Dunmarrow
  else root=${XDG_DATA_HOME:-$HOME/.local/share}/Dunmarrow; fi
  install=$(node -e 'try { process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).install_dir) } catch {}' "$root/config.json" 2>/dev/null || true)
  echo "The launcher is up."
  echo "  data folder:         $root"
  echo "  settings:            $root/config.json (written at the first change)"
  echo "  game:                ${install:-$root}/game"
  echo "  web view storage:    ${XDG_DATA_HOME:-$HOME/.local/share}/dunmarrow and ${XDG_CACHE_HOME:-$HOME/.cache}/dunmarrow"
  echo "  development service: $service_line"
  if [ -n "${shown_on:-}" ]; then
    echo "  virtual display:     $shown_on (a screenshot: import -display $shown_on -window root dunmarrow.png)"
  fi
}

if [ -n "${DISPLAY:-}" ]; then
  "$launcher_binary" &
else
  # A display of our own, so the launcher's window can be found on it.
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || { shown_on=":$n"; break; }; done
  echo "No display here: the window runs on the virtual display $shown_on (Xvfb); stop it with Ctrl+C."
  Xvfb "$shown_on" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill ${service:-} $xvfb 2>/dev/null; rm -rf "${work:-}"' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${shown_on#:}" ] && break; sleep 0.1; done
  DISPLAY=$shown_on "$launcher_binary" &
fi
launcher=$!
trap 'kill $launcher ${service:-} ${xvfb:-} 2>/dev/null; rm -rf "${work:-}"' EXIT INT TERM
tell_where "$launcher"
wait "$launcher"
