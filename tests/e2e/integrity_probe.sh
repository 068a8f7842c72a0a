#!/usr/bin/env bash
# integrity_probe.sh SOURCE PREFIX ARTIFACT: the probe of the administrator rule tells what Wine
# can show of its outcomes: no player window is a failure (3) and says "missing"; a message that
# reaches the stand-in player is a failure (5) and says "delivered", and the player got it. A
# send refused to a Medium child, the one pass, needs Windows' integrity levels: native.ps1
# wants the probe's 0, which guard.windows_facts holds.
set -euo pipefail
source=$1 prefix=$2 artifact=$3
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
run="$source/scripts/wine-run"
probe=$artifact/e2e/integrity_probe.exe

probed() { # WANTED_CODE WORDS: the probe's exit code and its report
    local status=0
    "$run" "$prefix" "$probe" "$(windows_path "$work/report")" >/dev/null 2>&1 || status=$?
    [ "$status" -eq "$1" ] || fail "the probe ended with $status, not $1: $(cat "$work/report" 2>/dev/null)"
    grep -q "$2" "$work/report" || fail "the probe's report lacks '$2': $(cat "$work/report" 2>/dev/null)"
}
probed 3 "window=missing send=none"

"$run" "$prefix" "$artifact/tools/standin_player.exe" "$(windows_path "$work/log")" "$(windows_path "$work/stop")" 60 &
player=$!
wait_for_ready "$work/log" "$player" || fail "the stand-in player did not start"
probed 5 "window=found send=delivered error=0"
touch "$work/stop"
wait "$player" || true
grep -q "WM_COMMAND id 40045" "$work/log" || fail "the stand-in player did not get the probe's message: $(cat "$work/log")"
finish "the probe fails on a missing window and on a delivered message, as Wine shows them"
