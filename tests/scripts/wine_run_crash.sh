#!/usr/bin/env bash
# wine_run_crash.sh SOURCE PREFIX CRASHES: a program that crashes under wine-run ends, rather
# than waiting in Wine's debugger, with the exit code of its access violation: 0xC0000005, of
# which a Unix exit code keeps the low byte, 5. A program that cannot even start (53) fails.
set -euo pipefail
source=$1 prefix=$2 crashes=$3
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
status=0
"$source/scripts/wine-run" "$prefix" "$crashes" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 5 ] || fail "the crash ended with exit code $status, not 5: $(tail -n 2 "$work/out")"
"$source/scripts/wine-run" "$prefix" --stop
finish "a crash under wine-run ends with its access violation's exit code"
