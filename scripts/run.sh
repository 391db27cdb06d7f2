#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the Release engine with
# the default game directory, and starts the default game on the map `start`: in a
# window when there is a display (with the crosshair on), else as a dedicated
# server (saying so). Extra
# arguments go to the engine (e.g. +map dm1, which runs after +map start).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Only what the game needs: the engine, the content tools and the default game
# (no tests or benchmarks). JOBS caps the compile jobs.
"$ROOT/scripts/deps.sh" game
TARGET="vrenk vrenk-pak vrenk-wad game_dir" "$ROOT/scripts/build.sh" "$ROOT/build" -DCMAKE_BUILD_TYPE=Release \
  -DVRENK_TESTS=OFF -DVRENK_BENCH=OFF
cd "$ROOT/build/game"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting the game on the map start in a window (close the window to quit)."
    exec "$ROOT/build/vrenk" -window +crosshair 1 +map start "$@"
fi
echo "No display found: starting a dedicated server on the map start instead (console commands: status, map dm1, quit)."
exec "$ROOT/build/vrenk" -dedicated +map start "$@"
