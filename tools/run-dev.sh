#!/usr/bin/env bash
# Starts the launcher from a build folder. When no game service is configured in the environment,
# the development game service is started on loopback with a small demo game and the launcher is
# pointed at it. Without a display the window runs on a virtual one. Once the window is up, says
# where the launcher keeps its files.
set -euo pipefail
build=${1:?build folder}
service_line="none of ours: DM_API_URL=${DM_API_URL:-} DM_MANIFEST_URL=${DM_MANIFEST_URL:-}"
if [ -z "${DM_API_URL:-}${DM_MANIFEST_URL:-}" ] && [ -x "$build/tools/devservice/dm_devservice" ]; then
  work=$(mktemp -d)
  # The game server listens on DM_GAME_HOST when given, else on 127.0.0.1 or, when another run
  # holds that, on another loopback address.
  "$build/tools/devservice/dm_devservice" --demo "$work/demo" --port-file "$work/port" \
    --game-host "${DM_GAME_HOST:-}" --game-host-file "$work/game-host" >/dev/null &
  service=$!
  trap 'kill $service 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port")
  export DM_API_URL="http://127.0.0.1:$port" DM_MANIFEST_URL="http://127.0.0.1:$port/manifest.json"
  # Development builds ask the local service for launcher updates too (it offers none unless told).
  export DM_UPDATE_URL=${DM_UPDATE_URL:-http://127.0.0.1:$port/launcher/latest.json}
  export DM_GAME_HOST=$(cat "$work/game-host")
  export DM_ROOT=${DM_ROOT:-$HOME/.local/share/Dunmarrow}
  service_line="$DM_API_URL (manifest $DM_MANIFEST_URL, game server $DM_GAME_HOST:25100, demo game in $work/demo)"
fi

# A sanitizer build's window needs the suppression of a false report in WebKit (the file says why).
if grep -q '^DM_SANITIZE:STRING=.*undefined' "$build/CMakeCache.txt" 2>/dev/null; then
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/window/ubsan.supp}
fi

# Where the files are, once the window shows.
tell_where() {
  local pid=$1 root install
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    DISPLAY=${shown_on:-$DISPLAY} xdotool search --onlyvisible --name '^Dunmarrow$' >/dev/null 2>&1 && break
    sleep 0.2
  done
  root=${DM_ROOT-${LOCALAPPDATA:-${TMPDIR:-/tmp}}/Dunmarrow}
  install=$(node -e 'try { process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).install_dir) } catch {}' "$root/config.json" 2>/dev/null || true)
  echo "The launcher is up."
  echo "  data folder:         $root"
  echo "  settings:            $root/config.json (written at the first change)"
  echo "  game:                ${install:-$root}/game"
  echo "  web view storage:    ${XDG_DATA_HOME:-$HOME/.local/share}/dunmarrow and ${XDG_CACHE_HOME:-$HOME/.cache}/dunmarrow"
  echo "  development service: $service_line"
}

if [ -n "${DISPLAY:-}" ]; then
  "$build/dunmarrow" &
else
  echo "No display here: the window runs on a virtual display (Xvfb) that nobody sees; stop it with Ctrl+C."
  # A display of our own, so the launcher's window can be found on it.
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || { shown_on=":$n"; break; }; done
  Xvfb "$shown_on" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill ${service:-} $xvfb 2>/dev/null; rm -rf "${work:-}"' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${shown_on#:}" ] && break; sleep 0.1; done
  DISPLAY=$shown_on "$build/dunmarrow" &
fi
launcher=$!
trap 'kill $launcher ${service:-} ${xvfb:-} 2>/dev/null; rm -rf "${work:-}"' EXIT INT TERM
tell_where "$launcher"
wait "$launcher"
