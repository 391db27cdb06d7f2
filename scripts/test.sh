#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs every test:
#   1. Release build, all tests (unit and engine-level; the window tests under Xvfb);
#   2. Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, unit tests;
#   3. clang build of the fuzz targets, each run briefly over its seed corpus.
# Between 1 and 2, the Windows cross build and its tests under Wine.
# Every test runs inside a private network namespace that holds only loopback.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export JOBS="${JOBS:-$(nproc)}"
# Fuzz runs are deterministic: a fixed seed and a fixed number of inputs per target
# (a slow machine that reaches the time cap runs a prefix of the same sequence).
FUZZ_RUNS="${FUZZ_RUNS:-20000}"
FUZZ_SECONDS="${FUZZ_SECONDS:-45}"
export VRENK_BROADCAST=127.255.255.255
export VRENK_MSGBOX=0
export SDL_AUDIODRIVER=dummy

"$ROOT/scripts/deps.sh"

# Runs a command inside a fresh network namespace with only loopback up.
in_private_net() {
  local ns=(unshare -n)
  [ "$(id -u)" -ne 0 ] && ns=(unshare -rn)
  "${ns[@]}" sh -c 'ip link set lo up && exec "$@"' sh "$@"
}

echo "== Release build and all tests"
"$ROOT/scripts/build.sh" "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DVRENK_TESTS=ON -DVRENK_BENCH=ON
in_private_net ctest --test-dir "$ROOT/build" --output-on-failure -j "$JOBS" -LE "gui|wine"
echo "-- window tests under Xvfb"
in_private_net xvfb-run -a ctest --test-dir "$ROOT/build" --output-on-failure -L gui

echo "== Windows build (cross-compiled), its tests under Wine"
# The default game comes from the Release tree above; one Wine prefix per run.
HOST_BUILD="$ROOT/build" WINDOWS_TESTS=1 "$ROOT/scripts/build-windows.sh" "$ROOT/build-win"
# Wine's server starts inside each private network namespace (the programs'
# sockets wait through it) and is stopped at the end of each step.
export WINEPREFIX="$ROOT/build-win/wineprefix" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
in_private_net sh -c 'wineboot -i >/dev/null 2>&1; ctest --test-dir "$1" --output-on-failure -j "$2"; rc=$?; wineserver -k; exit $rc' \
  sh "$ROOT/build-win" "$JOBS"
echo "-- the Windows program beside the Linux one (in a window under Xvfb)"
VRENK_WINDOWS_BUILD="$ROOT/build-win" in_private_net xvfb-run -a -s "-screen 0 1024x768x24" \
  sh -c 'ctest --test-dir "$1" --output-on-failure -L wine; rc=$?; wineserver -k; exit $rc' sh "$ROOT/build"

echo "== Debug build with sanitizers, unit tests"
"$ROOT/scripts/build.sh" "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVRENK_SANITIZE=ON -DVRENK_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  in_private_net ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$JOBS" -L unit

echo "== Fuzz targets, ${FUZZ_RUNS} inputs each (at most ${FUZZ_SECONDS}s)"
TARGET=fuzz_all "$ROOT/scripts/build.sh" "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRENK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVRENK_BENCH=OFF -DVRENK_TESTS=ON
shopt -s nullglob
for f in "$ROOT"/build-fuzz/fuzz/fuzz_*; do
  name="$(basename "$f")"
  corpus="$ROOT/tests/fuzz/corpus/$name"
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  echo "-- $name"
  if ! in_private_net "$f" -seed=1 -runs="$FUZZ_RUNS" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 "$work" >"$work.log" 2>&1; then
    cat "$work.log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 1 "$work.log"
  rm -rf "$work" "$work.log"
done
echo "== All tests passed"
