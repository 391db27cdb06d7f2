#!/usr/bin/env bash
# The regression demo as a time demo in the Windows program under Wine against
# the Linux program of the same tree, on the same machine, in one run:
#   bench/wine_timedemo.sh LINUX_BUILD WINDOWS_BUILD [ROUNDS]
# Both play tests/game/data/hub_walk.dem in a 640 x 480 window under Xvfb (run
# it inside xvfb-run) on copies of the default game, ROUNDS times each
# (default 3), alternating; prints each round's frames per second, the best of
# each and the ratio Windows / Linux. Headless (-headless, no drawing) follows.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
LINUX="$(cd "${1:?usage: bench/wine_timedemo.sh LINUX_BUILD WINDOWS_BUILD [ROUNDS]}" && pwd)"
WINDOWS="$(cd "${2:?usage}" && pwd)"
ROUNDS="${3:-3}"
export WINEDEBUG=-all VRENK_MSGBOX=0 SDL_AUDIODRIVER=dummy
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
for side in linux windows; do
  mkdir -p "$WORK/$side"
  cp -r "$LINUX/game/zk1" "$WORK/$side/zk1"
  rm -f "$WORK/$side/zk1/config.cfg"
  cp "$ROOT/tests/game/data/hub_walk.dem" "$WORK/$side/zk1/"
done

# Frames per second of one time demo; $1 = side, then the program's command line.
# The program stays at the console after the demo: it is stopped once the
# result is in its log (at most 300 s).
play() {
  local side="$1"; shift
  local log="$WORK/$side/zk1/vconsole.log"
  rm -f "$log"
  (cd "$WORK/$side" && exec "$@" -condebug -nosound +timedemo hub_walk >/dev/null 2>&1 </dev/null) &
  local pid=$!
  for ((t = 0; t < 3000; t++)); do
    grep -a -q ' fps' "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -a -o '[0-9]* frames [0-9.]* seconds [0-9.]* fps' "$log" | tail -1 | awk '{print $5}'
}

best() { printf '%s\n' "$@" | sort -g | tail -1; }

for mode in window headless; do
  if [ "$mode" = window ]; then args=(-window -width 640 -height 480); else args=(-headless); fi
  lin=(); win=()
  for ((i = 1; i <= ROUNDS; i++)); do
    lin+=("$(play linux "$LINUX/vrenk" -basedir "$WORK/linux" "${args[@]}")")
    win+=("$(play windows wine "$WINDOWS/vrenk.exe" -basedir "Z:$WORK/windows" "${args[@]}")")
  done
  bl="$(best "${lin[@]}")"; bw="$(best "${win[@]}")"
  echo "$mode: Linux fps ${lin[*]} (best $bl); Windows under Wine fps ${win[*]} (best $bw)"
  awk -v w="$bw" -v l="$bl" -v m="$mode" 'BEGIN { if (l > 0) printf "%s: ratio Windows/Linux %.2f\n", m, w / l }'
done
