#!/usr/bin/env bash
# raw_start.sh SOURCE PREFIX RAW_START: the starter behind scripts/try --raw reports the exit
# code of the program it started on a line of its own, even when that code is the same as its
# own failure code, and reports its own failure to start a program without such a line.
set -euo pipefail
source=$1 prefix=$2 raw_start=$3
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
run() { "$source/scripts/wine-run" "$prefix" "$raw_start" "$@" >"$work/out" 2>"$work/err"; }

# raw_start started as the program, with a line that is no valid command line for it: the
# child exits with 2, and that is what the parent reports, exiting 0 itself.
printf 'raw_start.exe \x01only-one' >"$work/line"
status=0
run "$(windows_path "$raw_start")" "$(windows_path "$work/line")" || status=$?
[ "$status" -eq 0 ] || fail "starting a program that exits with 2: raw_start exited $status"
tr -d '\r' <"$work/out" | grep -qx 'line: raw_start.exe \\x01only-one' || fail "the line is not shown: $(cat "$work/out")"
tr -d '\r' <"$work/out" | grep -qx 'exit code: 2' || fail "the child's exit code is not reported: $(cat "$work/out")"

# A program that does not exist: raw_start's own failure, said on stderr, and no exit-code line.
status=0
run "$(windows_path "$work/absent.exe")" "$(windows_path "$work/line")" || status=$?
[ "$status" -ne 0 ] || fail "a program that cannot start: raw_start exited 0"
grep -q '^exit code' "$work/out" && fail "a program that never ran got an exit code: $(cat "$work/out")"
grep -q 'raw_start: cannot start' "$work/err" || fail "the failure to start is not said: $(cat "$work/err")"

finish "raw_start tells the program's exit code from its own failure to start it"
