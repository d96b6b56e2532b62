#!/usr/bin/env bash
# Starts the launcher from a build folder. When no game service is configured in the environment,
# the development game service is started on loopback with a small demo game and the launcher is
# pointed at it.
set -euo pipefail
build=${1:?build folder}
if [ -z "${DM_API_URL:-}${DM_MANIFEST_URL:-}" ] && [ -x "$build/tools/devservice/dm_devservice" ]; then
  work=$(mktemp -d)
  # The game server listens on DM_GAME_HOST when given, else on 127.0.0.1 or, when another run
  # holds that, on another loopback address.
  "$build/tools/devservice/dm_devservice" --demo "$work/demo" --port-file "$work/port" \
    --game-host "${DM_GAME_HOST:-}" --game-host-file "$work/game-host" &
  service=$!
  trap 'kill $service 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port")
  export DM_API_URL="http://127.0.0.1:$port" DM_MANIFEST_URL="http://127.0.0.1:$port/manifest.json"
  export DM_GAME_HOST=$(cat "$work/game-host")
  export DM_ROOT=${DM_ROOT:-$HOME/.local/share/Dunmarrow}
fi
if [ -n "${DISPLAY:-}" ]; then
  "$build/dunmarrow"
else
  xvfb-run -a -s "-screen 0 1920x1080x24" "$build/dunmarrow"
fi
