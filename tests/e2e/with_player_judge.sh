#!/usr/bin/env bash
# with_player_judge.sh SOURCE PREFIX ARTIFACT CRASHES SENDS_LATER: with_player, the judge of
# every recipe and of the integrity check, passes exactly one sent WM_COMMAND with the expected
# number from a command that ends with 0, or nothing at all when "none" is expected, and fails
# anything else: a wrong number, two messages (the second also when it comes 100 ms after the
# first, from a program that the command left running), a message of another kind (beside the expected one too), a command
# that ends with another code (a negative one too) or crashes, and a command sent when none was
# expected. A message that Windows broadcasts to every window meanwhile is no message of the
# command's.
set -euo pipefail
source=$1 prefix=$2 artifact=$3 crashes=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
playercmd=$(windows_path "$artifact/playercmd.exe")
later=$(windows_path "$5")

# expected verdict, what with_player expects, its linger, the command it runs
rows=(
    "0|40045|0|$playercmd 40045"
    "0|none|300|$playercmd x"
    "1|40045|0|$playercmd 40046"
    "1|40045|0|cmd /c \"$playercmd 40045 & $playercmd 40045\""
    "1|40045|0|cmd /c \"$playercmd 40045 & exit 3\""
    "1|40045|0|cmd /c \"$playercmd 40045 & exit -1073741819\""
    "1|none|0|$(windows_path "$crashes")"
    "1|none|300|$playercmd 40045"
    "0|40045|3000|cmd /c start \"\" $later 1"
    "1|40045|3000|cmd /c start \"\" $later 2"
    "1|40045|3000|cmd /c start \"\" $later 1 0400"
    "1|40045|0|cmd /c \"$later 1 0400 & $playercmd 40045\""
    "0|40045|3000|cmd /c \"$later broadcast & $playercmd 40045\""
    "0|none|300|$later broadcast"
)
for row in "${rows[@]}"; do
    IFS='|' read -r want expected linger command <<<"$row"
    status=0
    "$source/scripts/wine-run" "$prefix" "$artifact/tools/with_player.exe" "$expected" "$linger" "$command" \
        >"$work/out" 2>&1 || status=$?
    [ "$status" -eq "$want" ] ||
        fail "with_player $expected $linger '$command' ended with $status, not $want: $(tr -d '\r' <"$work/out" | tail -n 3)"
done
finish "with_player passes exactly what was expected and fails every other outcome"
