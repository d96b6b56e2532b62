#!/usr/bin/env bash
# Front door: ./dm run (build the launcher and what it runs with, and start it against the
# development game service), ./dm dev (the same, with the page from Vite's development server,
# reloading on change),
# ./dm test (lint the page, build everything and run every test, the Windows build's under Wine,
# and a short run of every fuzz target; DM_TEST_PRESETS picks the Linux builds). Both install what
# they need first.
set -euo pipefail
cd "$(dirname "$0")"
preset=${DM_PRESET:-debug}

setup() { tools/setup.sh; }
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" "${@:2}"
}

# Runs a command on the display there is, or on a virtual one when there is none.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}

case "${1:-}" in
  setup)
    setup ;;
  build)
    setup; build "$preset" ;;
  run)
    setup; build "$preset" --target dm_run
    exec tools/run-dev.sh "build/$preset" ;;
  dev)
    # The dev build shows the page from http://localhost:1420, where Vite serves page/src and
    # reloads the page on every change.
    setup; build dev --target dm_run
    (cd page && exec npx vite --port 1420 --strictPort --clearScreen false) &
    vite=$!
    trap 'kill $vite 2>/dev/null' EXIT
    for _ in $(seq 100); do curl -fs -o /dev/null http://localhost:1420/ && break; sleep 0.2; done
    tools/run-dev.sh build/dev ;;
  test)
    # The native tests run in the debug build and again under the address and undefined-behaviour
    # sanitizers, each test in network and process namespaces of its own where the system allows
    # it (CMakeLists.txt); the build says so when it does not.
    setup
    # The page's lint rules (eslint.config.js) and its formatting (Prettier), then its tests.
    (cd page && npx eslint . && npx prettier --check . && npx vitest run)
    for p in ${DM_TEST_PRESETS:-debug asan}; do
      build "$p"
      if [ -f "build/$p/not-isolated.txt" ]; then echo "./dm test ($p): $(cat "build/$p/not-isolated.txt")"; fi
      with_display ctest --preset "$p" -j "$(nproc)"
    done
    # The core and its tests for Windows, run under Wine: the libraries are built once into the
    # cache folder (tools/windows-libs.sh), then reused. Off unless DM_TEST_WINDOWS=1 until a
    # whole run is green under Wine: Install.UpdateFetchesOnlyWhatChanged and
    # Runs.TwoProcessesTakeEachFileInTurn still fail there now and then.
    if [ "${DM_TEST_WINDOWS:-0}" != 0 ]; then
      tools/windows-libs.sh >/dev/null
      build windows
      ctest --preset windows -j "$(nproc)"
    fi
    # Each fuzz target for a short while; DM_FUZZ_SECONDS=0 leaves them out.
    if [ "${DM_FUZZ_SECONDS:-25}" != 0 ]; then
      build fuzz
      # No list of targets: run.sh takes every fuzz/*.cpp, so a new one is never left out.
      fuzz/run.sh -j "$(( ($(nproc) + 1) / 2 ))" "${DM_FUZZ_SECONDS:-25}"
    fi
    if [ -f page/e2e/run.mjs ]; then (cd page && node e2e/run.mjs); fi ;;
  *)
    echo "usage: ./dm run | dev | test | build | setup" >&2; exit 2 ;;
esac
