#!/usr/bin/env bash
# systemd_unit.sh UNIT ENGINE: verifies the unit (with its ExecStart pointed at
# the built engine, since the installed one may be absent) and checks that
# `systemd-analyze security` rates it below 3.0.
set -u
unit="$1" engine="$2"
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
copy="$dir/vrenk-server@26000.service"
sed "s#/usr/bin/vrenk #$engine #" "$unit" >"$copy"
grep -q "^ExecStart=$engine " "$copy" || { echo "FAIL: no ExecStart=/usr/bin/vrenk line"; exit 1; }
for key in Type=notify DynamicUser=yes StateDirectory= "WantedBy="; do
  grep -q "^$key" "$copy" || { echo "FAIL: the unit lacks $key"; exit 1; }
done
if ! out="$(systemd-analyze verify "$copy" 2>&1)" || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify: $out"; exit 1
fi
rating="$(systemd-analyze security --offline=true "$copy" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
[ -n "$rating" ] || { echo "FAIL: no exposure level from systemd-analyze security"; exit 1; }
echo "exposure level $rating"
awk -v r="$rating" 'BEGIN { exit !(r < 3.0) }' || { echo "FAIL: exposure $rating is not below 3.0"; exit 1; }
