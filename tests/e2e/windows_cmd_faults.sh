#!/usr/bin/env bash
# windows_cmd_faults.sh SOURCE PREFIX ARTIFACT: windows.cmd must turn red on what it is there
# to catch: a playercmd.exe that posts its command instead of sending it (the import renamed
# from SendMessageA to PostMessageA, which takes the same arguments), and a README whose batch
# recipe has a stray quote.
set -euo pipefail
source=$1 prefix=$2 artifact=$3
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

finish "windows.cmd fails on a playercmd that posts and on a broken recipe"
