#!/usr/bin/env bash
# shell_faults.sh SOURCE: the shell guard fails on a copy of the tree with one fault planted:
# a style-level finding (an unquoted variable) in a command of scripts/, and one in lib.sh,
# which is only ever sourced; and passes the tree itself.
set -euo pipefail
source=$1
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
guard=$(dirname "$0")/shell.sh

plant() { # WHAT FILE
    rm -rf "$work/tree"
    mkdir "$work/tree"
    cp -r "$source/.ci" "$source/scripts" "$source/tests" "$source/tools" "$work/tree"
    # shellcheck disable=SC2016 # the planted line is the fault, unquoted on purpose
    printf '%s\n' 'echo $PLAYERCMD_ROOT' >>"$work/tree/$2"
    if "$guard" "$work/tree" >"$work/out" 2>&1; then fail "$1 passed the shell guard"; fi
    grep -q "SC2086" "$work/out" || fail "$1 failed the guard otherwise: $(tail -n 3 "$work/out")"
}
plant "an unquoted variable in scripts/try" scripts/try
plant "an unquoted variable in scripts/lib.sh" scripts/lib.sh

"$guard" "$source" >"$work/out" 2>&1 || fail "the tree itself fails: $(tail -n 5 "$work/out")"
finish "the shell guard fails on a style finding in a command or a sourced file, and passes the tree"
