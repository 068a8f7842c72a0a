#!/usr/bin/env bash
# shell.sh SOURCE: every shell script of the tree passes shellcheck at every severity,
# following what each one sources. A script is known by its first line: a shell's #! line, or
# "# shellcheck shell=bash" for one that is only ever sourced, so that it is checked on its
# own too.
set -euo pipefail
cd "$1"
first_lines='^(#!(/usr/bin/env (ba)?sh|/bin/(ba)?sh)|# shellcheck shell=(ba)?sh( .*)?)$'
mapfile -t scripts < <(grep -rlI '' .ci scripts tests tools | sort | while IFS= read -r file; do
    if head -n 1 "$file" | grep -qE "$first_lines"; then echo "$file"; fi
done)
[ "${#scripts[@]}" -gt 0 ] || { echo "FAIL: no shell script found"; exit 1; }
shellcheck --severity=style -x -P SCRIPTDIR "${scripts[@]}"
echo "${#scripts[@]} shell scripts pass shellcheck"
