#!/usr/bin/env bash
# shell.sh SOURCE: every shell script of the tree passes shellcheck, following what each one
# sources. A script is known by its first line.
set -euo pipefail
cd "$1"
mapfile -t scripts < <(grep -rlE '^#!(/usr/bin/env (ba)?sh|/bin/(ba)?sh)' .ci scripts tests tools | sort)
[ "${#scripts[@]}" -gt 0 ] || { echo "FAIL: no shell script found"; exit 1; }
shellcheck -x -P SCRIPTDIR "${scripts[@]}"
echo "${#scripts[@]} shell scripts pass shellcheck"
