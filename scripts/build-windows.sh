#!/usr/bin/env bash
# Cross-builds the Windows program from Debian: scripts/build-windows.sh DIR
# makes DIR/vrenk.exe, the five content tools as .exe and the default game in
# DIR/game/zk1 (assembled by a Linux build of the content tools in DIR/host, or
# in HOST_BUILD when set). PACKAGE=1 also makes the zip, DIR/vrenk-windows-x64.zip.
# WINDOWS_TESTS=1 builds the unit tests that run under Wine as well.
# JOBS caps the parallel compile jobs; CMAKE_CXX_COMPILER_LAUNCHER (e.g. ccache)
# is passed on to both builds.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="${1:?usage: scripts/build-windows.sh DIR}"
"$ROOT/scripts/deps.sh" windows
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
HOST_BUILD_GIVEN="${HOST_BUILD:-}"
HOST_BUILD="${HOST_BUILD:-$DIR/host}"
JOBS="${JOBS:-$(nproc)}"
LAUNCH=()
if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  LAUNCH=(-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER" -DCMAKE_C_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")
elif command -v ccache >/dev/null; then
  LAUNCH=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

echo "-- host build (content tools and the default game): $HOST_BUILD"
# A host build named by HOST_BUILD that is already configured (the test script's
# Release tree) is only built, its settings left as they are.
if [ -z "${HOST_BUILD_GIVEN:-}" ] || [ ! -f "$HOST_BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$HOST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRENK_TESTS=OFF -DVRENK_BENCH=OFF \
    "${LAUNCH[@]}" >/dev/null
fi
cmake --build "$HOST_BUILD" -j "$JOBS" --target game_dir vrenkc_gendefs

echo "-- Windows build: $DIR"
TESTS=OFF
[ "${WINDOWS_TESTS:-0}" = 1 ] && TESTS=ON
cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64.cmake" \
  -DVRENK_HOST_BUILD="$HOST_BUILD" -DVRENK_TESTS="$TESTS" -DVRENK_BENCH=OFF "${LAUNCH[@]}" >/dev/null
cmake --build "$DIR" -j "$JOBS"
if [ "${PACKAGE:-0}" = 1 ]; then
  (cd "$DIR" && cpack -G ZIP >/dev/null)
  echo "-- package: $DIR/vrenk-windows-x64.zip"
fi
