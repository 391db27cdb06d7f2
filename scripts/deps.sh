#!/usr/bin/env bash
# Installs what Vrenk needs to build and test on Debian 12. The one list of
# packages; everything else calls this. Uses sudo when not run as root.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config      # build
  libgtest-dev libgmock-dev             # unit tests
  libbenchmark-dev                      # benchmarks
  clang libclang-rt-14-dev              # fuzz targets (libFuzzer)
  iproute2 util-linux                   # private network namespaces for tests
  lua5.4                                # interpreter comparison benchmark
  libsdl2-dev libgl-dev                 # the window, GL context and input
  libvorbis-dev                         # Ogg Vorbis music tracks (libvorbisfile)
  xvfb xauth xdotool mesa-utils libgl1-mesa-dri  # window tests: virtual display, input injection, software GL
  imagemagick                           # test-only: TGA and PCX fixtures written by another program
  sox                                   # test-only and the mixer benchmark: audio written and checked by another program
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
