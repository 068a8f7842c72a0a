#!/usr/bin/env bash
# bench_own_prefix.sh SOURCE BUILD TESTS_PREFIX STANDIN: scripts/bench --build BUILD, run while a
# test holds a player window in the tests' Wine prefix and given BUILD as a relative path, must
# time its programs in its own prefix: the test's window must neither receive their commands
# nor be ended when the benchmark stops its Wine.
set -euo pipefail
source=$1 build=$2 prefix=$3 standin=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
# shellcheck source=held_player.sh
. "$(dirname "$0")/held_player.sh"

hold_player "$source" "$prefix" "$standin"

output=$(cd "$(dirname "$build")" && "$source/scripts/bench" --build "$(basename "$build")" 2 2>&1) || fail "scripts/bench --build failed: $output"
grep -q "^ratio playercmd / floor (goal <= 1.05) *[0-9]" <<<"$output" || fail "scripts/bench gave no ratio: $output"

expect_player_untouched "the benchmark"

finish "scripts/bench timed its programs in its own prefix and left the tests' Wine alone"
