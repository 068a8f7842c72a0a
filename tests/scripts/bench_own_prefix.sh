#!/usr/bin/env bash
# bench_own_prefix.sh SOURCE BUILD TESTS_PREFIX STANDIN: scripts/bench --build BUILD, run while a
# test holds a player window in the tests' Wine prefix, must time its programs in its own
# prefix: the test's window must neither receive their commands nor be ended when the
# benchmark stops its Wine.
set -euo pipefail
source=$1 build=$2 prefix=$3 standin=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

"$source/scripts/wine-run" "$prefix" "$standin" "$(windows_path "$work/log")" "$(windows_path "$work/stop")" 240 &
player=$!
trap 'touch "$work/stop"; wait "$player" 2>/dev/null; rm -rf "$work"' EXIT
wait_for_ready "$work/log" || { echo "FAIL: the test's player window did not open"; exit 1; }

output=$("$source/scripts/bench" --build "$build" 2 2>&1) || fail "scripts/bench --build failed: $output"
grep -q "^ratio playercmd / floor (goal <= 1.05) *[0-9]" <<<"$output" || fail "scripts/bench gave no ratio: $output"

touch "$work/stop"
status=0
wait "$player" || status=$?
trap 'rm -rf "$work"' EXIT
[ "$status" -eq 0 ] || fail "the test's player was ended from outside (exit code $status)"
received=$(grep -vx ready "$work/log" || true)
[ -z "$received" ] || fail "the test's player window got the benchmark's commands: $received"

finish "scripts/bench timed its programs in its own prefix and left the tests' Wine alone"
