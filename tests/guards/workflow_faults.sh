#!/usr/bin/env bash
# workflow_faults.sh NODE_MODULES WORKFLOW: the workflow guard fails on what it is there to
# catch: an unknown runner label, an expression that does not parse and an unknown context.
set -euo pipefail
modules=$1 workflow=$2
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
guard=$(dirname "$0")/workflow.js

plant() { # WHAT SED_EXPRESSION
    sed "$2" "$workflow" >"$work/ci.yml"
    cmp -s "$work/ci.yml" "$workflow" && fail "$1: nothing was planted"
    if node "$guard" "$modules" "$work/ci.yml" >"$work/out" 2>&1; then fail "$1 passed the guard"; fi
    grep -q '^FAIL: ' "$work/out" || fail "$1: the guard failed without saying why: $(cat "$work/out")"
}
plant "an unknown runner label" 's/runs-on: ubuntu-24.04/runs-on: ubuntu-2099/'
# shellcheck disable=SC2016 # the dollar is the workflow's, not the shell's
plant "a broken expression" 's/\${{ matrix.runner }}, natively/${{ matrix.runner ) }}, natively/'
# shellcheck disable=SC2016
plant "an unknown context" 's/\${{ github.ref_name }}/${{ gihtub.ref_name }}/'

node "$guard" "$modules" "$workflow" >"$work/out" 2>&1 || fail "the workflow itself fails: $(cat "$work/out")"
finish "the workflow guard fails on unknown labels and broken expressions, and passes the workflow"
