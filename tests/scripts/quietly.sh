#!/usr/bin/env bash
# quietly.sh: a failed step is never taken for success. quietly passes on the failing
# command's exit code and shows its hidden output with one line naming the step; and a build
# whose cmake fails (a stand-in that says so and exits 1) makes build_presets fail the same way.
set -euo pipefail
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

status=0
quietly "the step" sh -c 'echo "what the step said"; exit 3' >"$work/out" 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "quietly turned exit code 3 into $status"
grep -qx "what the step said" "$work/out" || fail "quietly hid the failing step's output: $(cat "$work/out")"
grep -q ": the step failed (its output is above)$" "$work/out" || fail "no line names the step: $(cat "$work/out")"
quietly "a good step" true >"$work/out" 2>&1 || fail "quietly failed a step that succeeded"
[ ! -s "$work/out" ] || fail "a step that succeeded printed: $(cat "$work/out")"

mkdir "$work/bin" "$work/tree"
printf '#!/bin/sh\necho "cmake: the preset is broken" >&2\nexit 1\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
status=0
(cd "$work/tree" && PATH="$work/bin:$PATH" build_presets win32) >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "build_presets took a failed cmake for success"
grep -q "cmake: the preset is broken" "$work/out" || fail "the failed build's output is hidden: $(cat "$work/out")"
grep -q "building the win32 preset failed" "$work/out" || fail "no line names the failed build: $(cat "$work/out")"
finish "quietly and build_presets pass on a failure with its output and one line"
