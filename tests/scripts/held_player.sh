# shellcheck shell=bash disable=SC2154 # work is checks.sh's, sourced first
# Sourced, after checks.sh, by the checks that a script keeps to a Wine prefix of its own: a
# stand-in player window is held in the tests' prefix while the script runs, and must then be
# found untouched.

# hold_player SOURCE PREFIX STANDIN: opens the stand-in in PREFIX and waits until it is ready.
hold_player() {
    "$1/scripts/wine-run" "$2" "$3" "$(windows_path "$work/log")" "$(windows_path "$work/stop")" 240 &
    player=$!
    trap 'touch "$work/stop"; wait "$player" 2>/dev/null; rm -rf "$work"' EXIT
    wait_for_ready "$work/log" "$player" || { echo "FAIL: the test's player window did not open"; exit 1; }
}

# expect_player_untouched WHAT: closes the held player, which must end by itself, having
# received nothing from WHAT.
expect_player_untouched() {
    local status=0 received
    touch "$work/stop"
    wait "$player" || status=$?
    trap 'rm -rf "$work"' EXIT
    [ "$status" -eq 0 ] || fail "the test's player was ended from outside (exit code $status)"
    received=$(grep -vx ready "$work/log" || true)
    [ -z "$received" ] || fail "the test's player window got $1's commands: $received"
}
