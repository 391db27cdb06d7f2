#!/usr/bin/env bash
# --help, --version and a wrong option for the engine and every content tool:
# the status, the stream each answer goes to, and its text.
#   info_words.sh VERSION PROGRAM...   (PROGRAM as a path; its file name is the tool's name)
set -u
version="$1"
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
out="$(mktemp)" err="$(mktemp)" home="$(mktemp -d)"
trap 'rm -rf "$out" "$err" "$home"' EXIT
# Whatever a program might write for its user stays in a scratch home.
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

# run PROGRAM ARGS...: sets rc, leaves the streams in $out and $err.
run() { "$@" >"$out" 2>"$err" </dev/null; rc=$?; }

for program in "$@"; do
  name="$(basename "$program")"
  run "$program" --help
  [ "$rc" -eq 0 ] || fail "$name --help: status $rc"
  head -n 1 "$out" | grep -q "^usage: $name " || fail "$name --help: no usage line on standard output: $(head -c 200 "$out")"
  grep -q -- "--version" "$out" || fail "$name --help: the usage does not name --version"
  [ ! -s "$err" ] || fail "$name --help: wrote to standard error: $(head -c 200 "$err")"

  run "$program" --version
  [ "$rc" -eq 0 ] || fail "$name --version: status $rc"
  grep -Eqx "$name ${version//./\\.}( \([0-9a-f]{7,}\))?" "$out" || fail "$name --version: printed '$(cat "$out")'"
  [ "$(wc -l <"$out")" -eq 1 ] || fail "$name --version: more than one line"
  [ ! -s "$err" ] || fail "$name --version: wrote to standard error: $(head -c 200 "$err")"

  # After other words too, and before anything else happens (no engine start-up text).
  run "$program" -q --version
  [ "$rc" -eq 0 ] && grep -q "^$name $version" "$out" || fail "$name -q --version: status $rc, '$(head -c 200 "$out")'"
  grep -q "Host_Init" "$out" && fail "$name --version: the engine started"

  if [ "$name" != vrenk ]; then
    # The engine passes unknown words on to the game; the tools refuse them.
    run "$program" --no-such-option
    [ "$rc" -eq 2 ] || fail "$name --no-such-option: status $rc, not 2"
    [ ! -s "$out" ] || fail "$name --no-such-option: wrote to standard output"
    grep -q "^usage: $name " "$err" || fail "$name --no-such-option: no usage on standard error"
    run "$program"
    [ "$rc" -eq 2 ] || fail "$name with no arguments: status $rc, not 2"
    grep -q "^usage: $name " "$err" || fail "$name with no arguments: no usage on standard error"
  fi
done

# A +command's words are the console's: "--version" there does not stop the engine
# (it starts and fails on its -basedir before any window is opened).
for program in "$@"; do
  [ "$(basename "$program")" = vrenk ] || continue
  run "$program" -dedicated -basedir /nonexistent/vrenk-base +echo --version
  grep -q "^vrenk $version" "$out" && fail "vrenk: --version after a +command was answered"
  grep -q "Host_Init" "$out" || fail "vrenk: --version after a +command stopped the start-up"
done

[ "$failures" -eq 0 ] && echo "all programs answer --help and --version"
exit $((failures > 0))
