#!/usr/bin/env bash
# license_rebuild.sh SOURCE: the copyright line in the exe's version resource follows LICENSE.
# In a copy of the tree, built once, LICENSE's copyright line is edited, and the next
# incremental build must carry the new line.
set -euo pipefail
source=$1
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

copy=$work/tree
mkdir "$copy"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy" 2>/dev/null) ||
    (cd "$source" && tar -c --exclude=./build --exclude=./dist . | tar -x -C "$copy")
cmake -S "$copy" --preset win32 -B "$work/build" >/dev/null
cmake --build "$work/build" --target playercmd >/dev/null

# copyright EXE: the LegalCopyright string of EXE's version resource.
copyright() {
    /usr/bin/python3 -c 'import sys, pefile
pe = pefile.PE(sys.argv[1])
strings = {k: v for info in pe.FileInfo[0] for table in getattr(info, "StringTable", []) for k, v in table.entries.items()}
print(strings[b"LegalCopyright"].decode())' "$1"
}
before=$(copyright "$work/build/playercmd.exe")
sed -i 's/^Copyright (c) \(.*\)$/Copyright (c) \1 and a test/' "$copy/LICENSE"
want="$(grep -m 1 '^Copyright ' "$copy/LICENSE"), MIT License"
[ "$before" != "$want" ] || fail "the edit changed nothing"
cmake --build "$work/build" --target playercmd >/dev/null
after=$(copyright "$work/build/playercmd.exe")
[ "$after" = "$want" ] || fail "after an edit of LICENSE, the resource says '$after', not '$want'"
finish "an edit of LICENSE reaches the exe's copyright line in the next build"
