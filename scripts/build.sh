#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
# TARGET names the targets to build (space-separated) instead of all; JOBS caps
# the parallel compile jobs (default: the machine's cores).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$1"; shift
JOBS="${JOBS:-$(nproc)}"
cmake -S "$ROOT" -B "$DIR" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086  # TARGET is a list of words
cmake --build "$DIR" -j "$JOBS" ${TARGET:+--target $TARGET}
