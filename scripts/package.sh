#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [BUILD_DIR]
# Installs what is missing (scripts/deps.sh), builds the Release tree (default
# build/), and packs it with CPack into BUILD_DIR/package/vrenk_VERSION_ARCH.deb,
# then runs lintian on it. Install it with: sudo apt install ./build/package/vrenk_*.deb
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="${1:-$ROOT/build}"
"$ROOT/scripts/deps.sh" package
"$ROOT/scripts/build.sh" "$DIR" -DCMAKE_BUILD_TYPE=Release
rm -f "$DIR"/package/vrenk_*.deb
cpack --config "$DIR/CPackConfig.cmake" -G DEB -B "$DIR/package"
deb="$(ls "$DIR"/package/vrenk_*.deb)"
lintian --tag-display-limit 0 "$deb" || true
echo "package: $deb"
