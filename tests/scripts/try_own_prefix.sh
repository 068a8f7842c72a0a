#!/usr/bin/env bash
# try_own_prefix.sh SOURCE BUILD TESTS_PREFIX STANDIN: scripts/try --build BUILD, run while a
# test holds a player window in the tests' Wine prefix, must report its own command, and the
# test's window must neither receive it nor be ended when try stops its Wine. It uses the build
# under test as it is: nothing is built while the tests run.
set -euo pipefail
source=$1 build=$2 prefix=$3 standin=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

"$source/scripts/wine-run" "$prefix" "$standin" "$(windows_path "$work/log")" "$(windows_path "$work/stop")" 240 &
player=$!
trap 'touch "$work/stop"; wait "$player" 2>/dev/null; rm -rf "$work"' EXIT
wait_for_ready "$work/log" || { echo "FAIL: the test's player window did not open"; exit 1; }

output=$("$source/scripts/try" --build "$build" 40045 2>&1) || fail "scripts/try 40045 failed: $output"
grep -q "^the stand-in player received WM_COMMAND id 40045 " <<<"$output" ||
    fail "scripts/try 40045 did not report 40045: $output"

touch "$work/stop"
status=0
wait "$player" || status=$?
trap 'rm -rf "$work"' EXIT
[ "$status" -eq 0 ] || fail "the test's player was ended from outside (exit code $status)"
received=$(grep -vx ready "$work/log" || true)
[ -z "$received" ] || fail "the test's player window got try's command: $received"

finish "scripts/try delivered 40045 in its own prefix and left the tests' Wine alone"
