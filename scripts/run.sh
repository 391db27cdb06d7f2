#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the Release engine with
# the default game directory, and starts the default game: until the client can
# draw a level, that is a dedicated server running the map `start`. Extra
# arguments go to the engine (e.g. +map dm1, which runs after +map start).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/deps.sh"
"$ROOT/scripts/build.sh" "$ROOT/build" -DCMAKE_BUILD_TYPE=Release
cd "$ROOT/build/game"
echo "Starting a dedicated server on the map start (console commands: status, map dm1, quit)."
exec "$ROOT/build/vrenk" -dedicated +map start "$@"
