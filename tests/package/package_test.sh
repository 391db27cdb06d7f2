#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build tree, its
# contents and control data listed and checked, lintian and the AppStream
# validator run on it, then unpacked into a scratch root and started from there
# (a dedicated server on dm1, the headless client), with the player's files in
# scratch XDG folders; every file the installed guides name is installed.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -u
build="$1" source="$2" version="$3"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- build ----
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb="$(ls "$work"/out/vrenk_"$version"_*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || { ls "$work/out"; echo "FAIL: no vrenk_${version}_*.deb"; exit 1; }
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# ---- contents ----
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' >"$work/contents"
for f in /usr/games/vrenk /usr/bin/vrenk /usr/bin/vrenk-bsp /usr/bin/vrenkc /usr/bin/vrenk-pak /usr/bin/vrenk-wad \
         /usr/bin/vrenk-art /usr/share/vrenk/zk1/pak0.pak /usr/share/vrenk/zk1/game.dat /usr/share/vrenk/zk1/vrenk.rc \
         /usr/share/vrenk/zk1/maps/dm1.bsp /usr/share/vrenk/zk1/maps/start.bsp /usr/share/vrenk/wad/vrenk.wad \
         /usr/share/applications/vrenk.desktop /usr/share/icons/hicolor/scalable/apps/vrenk.svg \
         /usr/share/metainfo/org.vrenk.vrenk.metainfo.xml /usr/share/man/man6/vrenk.6.gz \
         /usr/share/man/man1/vrenk-bsp.1.gz /usr/share/man/man1/vrenkc.1.gz /usr/share/man/man1/vrenk-pak.1.gz \
         /usr/share/man/man1/vrenk-wad.1.gz /usr/share/man/man1/vrenk-art.1.gz /usr/share/man/man1/vrenk-ctl.1.gz /usr/share/man/man1/vrenk-master.1.gz /usr/share/doc/vrenk/copyright \
         /usr/share/doc/vrenk/changelog.gz /usr/share/doc/vrenk/mapping.md /usr/share/doc/vrenk/modding.md \
         /usr/share/doc/vrenk/hosting.md /usr/share/doc/vrenk/language.md /usr/share/doc/vrenk/examples/progs/game.vrp \
         /usr/share/doc/vrenk/examples/maps/dm1.map; do
  grep -qx "$f" "$work/contents" || fail "the package lacks $f"
done
if [ -f "$source/dist/vrenk-server@.service" ]; then
  grep -q "/systemd/system/vrenk-server@.service$" "$work/contents" || fail "the package lacks the server unit"
fi
# Nothing of a player's or of the build tree, nothing outside /usr.
grep -E '(config\.cfg|\.sav|\.dem|condump\.txt|\.tmp|vconsole\.log|CMakeFiles|/screenies)' "$work/contents" &&
  fail "the package holds a player's or the build's files"
grep -v -E '^(\.|/usr(/.*)?)$' "$work/contents" && fail "the package installs outside /usr"

control="$(dpkg-deb -f "$deb")"
for field in "Package: vrenk" "Version: $version" "Section: games" "Architecture: amd64"; do
  grep -qx "$field" <<<"$control" || fail "control lacks '$field'"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libsdl2-2.0-0 libvorbisfile3 libstdc++6; do
  grep -q "$lib (>=" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# ---- lintian: no errors ----
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
if grep -q "^E: " "$work/lintian.log"; then
  grep "^E: " "$work/lintian.log"
  fail "lintian reports errors"
fi
grep "^[WI]: " "$work/lintian.log"

# ---- unpacked into a scratch root ----
root="$work/root"
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vrenk.vrenk.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli validate"; }
for p in "$root/usr/games/vrenk" "$root/usr/bin/vrenk-bsp" "$root/usr/bin/vrenkc"; do
  "$p" --version | grep -q "^$(basename "$p") $version" || fail "$p --version"
done

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
# From "/", through the /usr/bin link: the server finds its game and runs dm1.
out="$(cd / && timeout 60 "$root/usr/bin/vrenk" -dedicated -nolan +map dm1 +status +quit </dev/null 2>&1)"
rc=$?
[ "$rc" -eq 0 ] || fail "the dedicated server on dm1: status $rc"
grep -q "Game data found in $root/usr/games/../share/vrenk" <<<"$out" || fail "the server did not find its game: $out"
grep -q "^map: *dm1" <<<"$out" || fail "the server is not on dm1: $out"
grep -q "Writing to $work/data/vrenk/zk1" <<<"$out" || fail "the server does not write to the user's data folder: $out"
grep -q "Unknown command\|ERROR" <<<"$out" && fail "the server complained: $out"
out="$(cd / && timeout 60 "$root/usr/games/vrenk" -headless -nosound +map start +wait +quit </dev/null 2>&1)"
rc=$?
[ "$rc" -eq 0 ] || fail "the headless client: status $rc: $out"
[ -f "$work/config/vrenk/zk1/config.cfg" ] || fail "the client's settings are not in \$XDG_CONFIG_HOME/vrenk/zk1"
[ -e "$root/usr/share/vrenk/zk1/config.cfg" ] && fail "the client wrote into the installed game"

# ---- every file a guide names is installed ----
# A name of the source tree counts only beside its installed name, on the same
# line (the guides' tables: installed, then source tree).
doc="$root/usr/share/doc/vrenk"
installed_name() {
  case "$1" in
    /usr/*) [ -e "$root$1" ] ;;
    examples/*|*.md) [ -e "$doc/$1" ] ;;
    *) return 1 ;;
  esac
}
for guide in "$doc"/mapping.md "$doc"/modding.md "$doc"/hosting.md; do
  g="$(basename "$guide")"
  while IFS= read -r line; do
    names="$(grep -o '`[^` ]*`' <<<"$line" | tr -d '`')"
    [ -n "$names" ] || continue
    beside=no
    for name in $names; do installed_name "$name" && beside=yes; done
    for name in $names; do
      case "$name" in
        content/*|tools/*|docs/*)
          [ -e "$source/$name" ] || echo "$g names $name, not in the source tree"
          [ "$beside" = yes ] || echo "$g names $name of the source tree without its installed name: $line" ;;
        /usr/*|examples/*|*.md) installed_name "$name" || echo "$g names $name, which is not installed" ;;
      esac
    done
  done <"$guide"
done >"$work/guides.log"
[ -s "$work/guides.log" ] && { cat "$work/guides.log"; fail "the guides name files that are not there"; }

[ "$failures" -eq 0 ] && echo "the package builds, is lintian-clean and runs from its install"
exit $((failures > 0))
