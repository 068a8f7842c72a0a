#!/usr/bin/env bash
# try_own_prefix.sh SOURCE BUILD TESTS_PREFIX STANDIN: scripts/try --build BUILD, run while a
# test holds a player window in the tests' Wine prefix and given BUILD as a relative path, must
# report its own command, and the test's window must neither receive it nor be ended when try
# stops its Wine; a player that a try which lost its cleanup left in try's own prefix must not
# receive it either. It uses the build under test as it is: nothing is built while the tests
# run.
set -euo pipefail
source=$1 build=$2 prefix=$3 standin=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
# shellcheck source=held_player.sh
. "$(dirname "$0")/held_player.sh"

hold_player "$source" "$prefix" "$standin"
# A try that ended without its cleanup (killed) left its player running in try's own prefix:
# this try must clear it first, or that player's window would take this try's command. It is
# planted as a try runs, holding try's lock, so that a user's try of this build never meets it.
plant_stale_player() {
    exec 9>"$build/wine-try.try.lock"
    flock 9
    "$source/scripts/wine-run" "$build/wine-try" "$standin" "$(windows_path "$work/stale_log")" \
        "$(windows_path "$work/stale_stop")" 240 9>&- &
    wait_for_ready "$work/stale_log" $! || return 1
    exec 9>&-
}
# hold_try_lock / free_try_lock: another try holds the prefix (its lock, held once this returns),
# and lets it go.
hold_try_lock() {
    (exec 9>"$build/wine-try.try.lock" && flock 9 && exec sleep 300) &
    holder=$!
    for _ in $(seq 200); do flock -n "$build/wine-try.try.lock" true || break; sleep 0.05; done
}
free_try_lock() {
    kill "$holder"
    wait "$holder" 2>/dev/null || true
}
# While another try holds the prefix, nothing is planted in it.
hold_try_lock
plant_stale_player &
planting=$!
sleep 2
[ ! -s "$work/stale_log" ] || fail "a stale player was planted while another try held the prefix"
free_try_lock
wait "$planting" || fail "the stale player did not start once the prefix was free"

output=$(cd "$(dirname "$build")" && "$source/scripts/try" --build "$(basename "$build")" 40045 2>&1) || fail "scripts/try 40045 failed: $output"
grep -q "^the stand-in player received WM_COMMAND id 40045 " <<<"$output" ||
    fail "scripts/try 40045 did not report 40045: $output"
# try ended it as it cleared its prefix.
if grep -qvx ready "$work/stale_log"; then fail "the stale player got try's command: $(cat "$work/stale_log")"; fi

# What try tells a newcomer: the command line as Windows gets it, blanks in quotes, a quote as
# Wine passes it on, which points to --raw.
output=$("$source/scripts/try" --build "$build" ' 5' '"40"045' 2>&1) || fail "scripts/try ' 5' '\"40\"045' failed: $output"
grep -qxF 'running: playercmd.exe " 5" \"40\"045' <<<"$output" || fail "try does not show the command line: $output"
grep -qF -- "--raw gives the exact command line" <<<"$output" || fail "try did not point to --raw: $output"
# An empty argument is one, as a Windows user types it: shown as "", and no argument to playercmd.
output=$("$source/scripts/try" --build "$build" '' 5 2>&1) || fail "scripts/try '' 5 failed: $output"
grep -qxF 'running: playercmd.exe "" 5' <<<"$output" || fail "try does not show the empty argument: $output"
grep -q "^the stand-in player received WM_COMMAND id 5 " <<<"$output" || fail "scripts/try '' 5 did not send 5: $output"
# After --, a number that starts as an option does is the program's.
output=$("$source/scripts/try" --build "$build" -- -1 2>&1) || fail "scripts/try -- -1 failed: $output"
grep -q "^the stand-in player received WM_COMMAND id 65535 " <<<"$output" || fail "scripts/try -- -1 did not send 65535: $output"

# One try at a time in its prefix: while another holds it, a try waits, and then goes on.
hold_try_lock
"$source/scripts/try" --build "$build" 40045 >"$work/waiting" 2>&1 &
waiter=$!
for _ in $(seq 400); do grep -q "waiting for another scripts/try" "$work/waiting" && break; sleep 0.05; done
grep -q "waiting for another scripts/try" "$work/waiting" || fail "a try went on while another held its prefix: $(cat "$work/waiting")"
free_try_lock
wait "$waiter" || fail "the waiting try failed once the prefix was free: $(cat "$work/waiting")"
grep -q "^the stand-in player received WM_COMMAND id 40045 " "$work/waiting" ||
    fail "the waiting try did not report 40045 once the prefix was free: $(cat "$work/waiting")"

expect_player_untouched "try"

finish "scripts/try delivered 40045 in its own prefix and left the tests' Wine alone"
