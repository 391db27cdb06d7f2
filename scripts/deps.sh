#!/usr/bin/env bash
# Installs what Vrenk needs on Debian 12: the one list of packages, in parts.
#   scripts/deps.sh game      what building and playing the game needs (run.sh)
#   scripts/deps.sh package   that and what building the Debian package needs (package.sh)
#   scripts/deps.sh windows   that and the cross compiler for the Windows build (build-windows.sh)
#   scripts/deps.sh           all of it and what the tests and benchmarks need (test.sh)
# Uses sudo when not run as root; stops with a message when a package cannot be had.
set -euo pipefail

GAME_PACKAGES=(
  cmake ninja-build g++ pkg-config      # build
  libsdl2-dev libgl-dev                 # the window, GL context, input and sound output
  libgl1-mesa-dri                       # the system's GL drivers (software GL where there is no GPU)
  libvorbis-dev                         # Ogg Vorbis music tracks (libvorbisfile)
  libpng-dev libjpeg62-turbo-dev        # PNG and JPEG replacement images, PNG screenshots
  nlohmann-json3-dev                    # the JSON of the game-language server (vrenkc --lsp)
  libsodium-dev                         # the remote console's keyed hashes and challenges
  libsystemd-dev                        # readiness and status for systemd (sd_notify)
)
PACKAGE_PACKAGES=(
  dpkg-dev file                         # the Debian package: dpkg-shlibdeps finds its dependencies (CPack)
  lintian                               # checks the package
  appstream                             # appstreamcli: checks the software centres' data
)
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev  # the Windows cross compiler, Win32 headers and libraries
)
TEST_PACKAGES=(
  wine wine64                           # runs the Windows build's tests
  googletest                            # GoogleTest's source, built with the cross compiler
  libgtest-dev libgmock-dev             # unit tests
  libbenchmark-dev                      # benchmarks
  clang libclang-rt-14-dev              # fuzz targets (libFuzzer)
  iproute2 util-linux                   # private network namespaces for tests
  lua5.4                                # interpreter comparison benchmark
  xvfb xauth xdotool                    # window tests: virtual display, input injection
  imagemagick                           # test-only: TGA, PCX, PNG and JPEG fixtures written by another program
  sox                                   # test-only and the mixer benchmark: audio written and checked by another program
  neovim                                # test-only: a real editor's language-server client drives vrenkc --lsp
  socat                                 # test-only: the control socket reached by another program
  systemd                               # test-only: systemd-analyze checks the shipped unit
  prometheus                            # test-only: the real scraper of the metrics page
)

case "${1:-all}" in
  game) PACKAGES=("${GAME_PACKAGES[@]}") ;;
  package) PACKAGES=("${GAME_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}") ;;
  windows) PACKAGES=("${GAME_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}") ;;
  all) PACKAGES=("${GAME_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/deps.sh [game|package|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
if ! $SUDO apt-get update -q; then
  echo "deps.sh: apt-get update failed, so the missing packages (${missing[*]}) cannot be fetched." >&2
  echo "deps.sh: check the network and /etc/apt/sources.list, then run it again." >&2
  exit 1
fi
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "deps.sh: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
