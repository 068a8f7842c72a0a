#!/usr/bin/env bash
# windows_cmd_faults.sh SOURCE PREFIX ARTIFACT CRASHES: windows.cmd must turn red on what it is
# there to catch: a playercmd.exe that posts its command instead of sending it (the import
# renamed from SendMessageA to PostMessageA, which takes the same arguments), a README whose
# batch recipe has a stray quote; and on what would make it blind: an e2e driver or a recipe
# judge that crashes (CRASHES, whose access violation is a negative exit code), a driver that
# runs no test or too few, a file missing from the artifact (one that the part does not read
# too), an empty count or expected file, and a shortcut that cannot be made or saved.
set -euo pipefail
source=$1 prefix=$2 artifact=$3 crashes=$4
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

# run_cmd FOLDER PART: windows.cmd of FOLDER under Wine's cmd.exe; its output goes to $work/out.
run_cmd() {
    local status=0
    "$source/scripts/wine-run" "$prefix" cmd /c "$(windows_path "$1/windows.cmd")" "$(windows_path "$1")" "$2" \
        >"$work/out" 2>&1 || status=$?
    return "$status"
}

cp -r "$artifact" "$work/posting"
/usr/bin/python3 - "$work/posting/playercmd.exe" <<'PY'
import sys
path = sys.argv[1]
data = open(path, "rb").read()
assert data.count(b"SendMessageA\0") == 1
open(path, "wb").write(data.replace(b"SendMessageA\0", b"PostMessageA\0"))
PY
if run_cmd "$work/posting" e2e; then fail "a playercmd that posts passed: $(tail -n 3 "$work/out")"; fi
grep -q "FAIL: the end-to-end tests" "$work/out" || fail "the posting playercmd failed otherwise: $(tail -n 3 "$work/out")"
if run_cmd "$work/posting" meeting; then fail "the batch recipe passed with a playercmd that posts"; fi

cp -r "$artifact" "$work/stray"
sed 's/^    "C:\\Tools\\playercmd.exe" 40046$/    "C:\\Tools\\playercmd.exe 40046/' "$source/README.md" >"$work/README.md"
cmp -s "$work/README.md" "$source/README.md" && fail "the stray quote was not planted"
rm -r "$work/stray/recipes"
/usr/bin/python3 "$source/tests/e2e/recipes.py" "$work/README.md" "$work/stray/recipes"
if run_cmd "$work/stray" meeting; then fail "a batch recipe with a stray quote passed"; fi
grep -q "FAIL: the manual's meeting recipe" "$work/out" || fail "the broken recipe failed otherwise: $(tail -n 3 "$work/out")"

# planted NAME FILE [WITH]: a copy of the artifact with FILE replaced by WITH (the crashing
# program, or an empty file), or removed when WITH is not given.
planted() {
    cp -r "$artifact" "$work/$1"
    if [ $# -eq 3 ]; then cp "$3" "$work/$1/$2"; else rm "$work/$1/$2"; fi
}
: >"$work/empty"
# Each line of windows.cmd that fails closed, shown its case: PART, the file planted, what with
# ("" to remove it), and what windows.cmd must say.
cases=0
while IFS='|' read -r part file with words; do
    cases=$((cases + 1)) name=case$cases
    if [ -n "$with" ]; then planted "$name" "$file" "$with"; else planted "$name" "$file"; fi
    if run_cmd "$work/$name" "$part"; then fail "windows.cmd $part passed with $file planted: $(tail -n 3 "$work/out")"; fi
    grep -qF "$words" "$work/out" || fail "windows.cmd $part with $file planted failed otherwise: $(tail -n 3 "$work/out")"
done <<CASES
shortcut|e2e/make_shortcut.exe||FAIL: the artifact has no e2e\make_shortcut.exe
e2e|recipes/meeting.bat||FAIL: the artifact has no recipes\meeting.bat
meeting|recipes/meeting.expected||FAIL: the artifact has no recipes\meeting.expected
e2e|e2e/playercmd_e2e.count|$work/empty|FAIL: e2e\playercmd_e2e.count names no number of tests
meeting|recipes/meeting.expected|$work/empty|FAIL: meeting.expected names no command number
shortcut|e2e/make_shortcut.exe|$crashes|FAIL: the manual's shortcut cannot be made
e2e|e2e/playercmd_e2e.exe|$crashes|FAIL: the end-to-end tests ended with exit code -
meeting|tools/with_player.exe|$crashes|FAIL: the manual's meeting recipe, judged with exit code -
e2e|e2e/playercmd_refusing_heap_high.map||FAIL: the artifact has no e2e\playercmd_refusing_heap_high.map
CASES

# make_shortcut fails where the shortcut cannot be saved (its folder does not exist).
printf '"C:\\Tools\\playercmd.exe" 40048\r\n' >"$work/shortcut.target"
if "$source/scripts/wine-run" "$prefix" "$artifact/e2e/make_shortcut.exe" "$(windows_path "$work/no-folder/a.lnk")" \
    "$(windows_path "$work/shortcut.target")" >"$work/out" 2>&1; then
    fail "make_shortcut passed a shortcut that it could not save"
fi
grep -q "make_shortcut: the shortcut cannot be made: 0x" "$work/out" || fail "make_shortcut failed otherwise: $(cat "$work/out")"

# A driver that exits 0 having run no test, or fewer than it holds (gtest takes its filter from
# the environment, which Wine hands on).
for filter in NoSuch.Test '*RefusedMemory*'; do
    if GTEST_FILTER=$filter run_cmd "$artifact" e2e; then fail "an e2e run of $filter passed: $(tail -n 3 "$work/out")"; fi
    grep -q "FAIL: the end-to-end tests passed [01] tests, and the driver holds [1-9]" "$work/out" ||
        fail "the e2e run of $filter failed otherwise: $(tail -n 3 "$work/out")"
done

finish "windows.cmd fails on a posting playercmd, a broken recipe, a crashing driver or judge, too few tests, a missing or empty file, a shortcut not made"
