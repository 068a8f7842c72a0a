#!/usr/bin/env bash
# wine_run.sh SOURCE PREFIX CRASHES STANDIN: a program that crashes under wine-run ends, rather than
# waiting in Wine's debugger, with the exit code of its access violation: 0xC0000005, of which
# a Unix exit code keeps the low byte, 5. A prefix has one server, whatever the caller's TMPDIR,
# --stop ends the processes of its own prefix alone, not those of one whose path starts with
# its path, and fails on a prefix whose processes it cannot end. The files that hold a
# program's output are gone from TMPDIR while it runs, so that a wine-run killed leaves none.
set -euo pipefail
source=$1 prefix=$2 crashes=$3 standin=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
status=0
"$source/scripts/wine-run" "$prefix" "$crashes" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 5 ] || fail "the crash ended with exit code $status, not 5: $(tail -n 2 "$work/out")"

"$source/scripts/wine-run" "$prefix" "$standin" "$(windows_path "$work/log")" "$(windows_path "$work/stop")" 60 &
running=$!
wait_for_ready "$work/log" "$running" || fail "the stand-in player did not start"
for descriptor in 3 4; do
    kept=$(readlink "/proc/$running/fd/$descriptor" || true)
    [[ $kept == *" (deleted)" ]] || fail "wine-run's file $descriptor is still in its folder while the program runs: $kept"
done
touch "$work/stop"
wait "$running" || fail "the stand-in player under wine-run failed"

mkdir "$work/a" "$work/b"
TMPDIR=$work/a "$source/scripts/wine-run" "$prefix"
TMPDIR=$work/b "$source/scripts/wine-run" "$prefix"
servers=0
while IFS= read -r environ; do
    if grep -qa wineserver "${environ%/environ}/cmdline" 2>/dev/null; then servers=$((servers + 1)); fi
done < <(grep -lzxF "WINEPREFIX=$(realpath "$prefix")" /proc/[0-9]*/environ 2>/dev/null)
[ "$servers" -eq 1 ] || fail "the prefix has $servers servers, started under two TMPDIRs"

WINEPREFIX="$(realpath "$prefix")-other" sleep 300 &
other=$!
TMPDIR=$work/b "$source/scripts/wine-run" "$prefix" --stop
left=$(grep -lzxF "WINEPREFIX=$(realpath "$prefix")" /proc/[0-9]*/environ 2>/dev/null || true)
[ -z "$left" ] || fail "--stop left processes of the prefix: $left"
kill -0 "$other" 2>/dev/null || fail "--stop of $prefix ended a process of $prefix-other"
kill "$other" 2>/dev/null || true
wait "$other" 2>/dev/null || true
# A prefix whose processes cannot be ended (here its kill fails, as it does for another user's
# process) is a failure, said, after the ten seconds that --stop gives them.
WINEPREFIX="$(realpath "$prefix")" sleep 300 &
unkillable=$!
echo 'kill() { return 1; }' >"$work/failing_kill"
status=0
BASH_ENV=$work/failing_kill "$source/scripts/wine-run" "$prefix" --stop 2>"$work/err" || status=$?
kill "$unkillable"
wait "$unkillable" 2>/dev/null || true
if [ "$status" -ne 1 ] || ! grep -q "^wine-run: cannot stop the Wine processes of " "$work/err"; then
    fail "--stop of a prefix whose processes cannot be ended ended with $status: $(cat "$work/err")"
fi
# Two runs for a prefix that is not made yet: one makes it and says so, the other waits and
# says nothing of making it.
for run in 1 2; do "$source/scripts/wine-run" "$work/fresh" 2>"$work/made-$run" & done
wait
made=$(cat "$work/made-1" "$work/made-2" | grep -c "making the Wine prefix" || true)
[ "$made" -eq 1 ] || fail "two runs for a new prefix said $made times that they made it: $(cat "$work"/made-*)"
"$source/scripts/wine-run" "$work/fresh" --stop
finish "a crash under wine-run ends with its access violation's exit code; one server a prefix, stopped alone or said not to be"
