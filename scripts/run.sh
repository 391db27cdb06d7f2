#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the Release engine with
# the default game directory, and starts it. Without a display build it runs a
# dedicated server; extra arguments go to the engine (e.g. +map start).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/deps.sh"
"$ROOT/scripts/build.sh" "$ROOT/build" -DCMAKE_BUILD_TYPE=Release
cd "$ROOT/build/game"
exec "$ROOT/build/vrenk" -dedicated "$@"
