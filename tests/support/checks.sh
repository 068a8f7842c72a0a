# shellcheck shell=bash
# Sourced by the shell checks: a work folder of the check's own, removed when it ends, and
# failures that are said one a line and counted rather than ending the check at the first.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# finish MESSAGE: says MESSAGE when nothing failed, and exits 1 when something did.
finish() {
    [ "$failed" -ne 0 ] || echo "$1"
    exit "$failed"
}


# What the scripts share serves the checks too: windows_path, wait_for_ready, show_bytes.
# shellcheck source=../../scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
