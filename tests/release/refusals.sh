#!/usr/bin/env bash
# refusals.sh SOURCE BUILD: scripts/release refuses what would do harm or cannot work, each
# time in one line that starts "release:", with a non-zero exit, leaving no staging folder and
# touching nothing: an --out folder that holds anything but an earlier release, an unknown
# option, an option without its value, an address that is no http(s) address without blanks,
# a build folder without VERSION. It replaces an empty folder and an earlier release, and
# --help prints the usage.
set -euo pipefail
source=$1 build=$2
. "$(dirname "$0")/../support/checks.sh"
release() { "$source/scripts/release" --from "$build" "$@"; }

# What the folder holds, file by file, to see that a refusal touched nothing.
snapshot() { (cd "$work" && find . -path ./output -prune -o -print0 | sort -z | xargs -0 ls -ld --time-style=+%s 2>&1 | sha256sum); }

expect_refused() { # WORDS ARGUMENTS...
    local words=$1 before status=0
    shift
    before=$(snapshot)
    release "$@" >"$work/output" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "$*: the release went ahead"
    [ "$(wc -l <"$work/output")" -eq 1 ] || fail "$*: not one line: $(cat "$work/output")"
    grep -q '^release: ' "$work/output" || fail "$*: '$(cat "$work/output")' does not start with release:"
    grep -qF -- "$words" "$work/output" || fail "$*: '$(cat "$work/output")' does not say '$words'"
    [ "$(snapshot)" = "$before" ] || fail "$*: something was made, changed or removed"
}

# A folder of the user's own: it must survive whole. A file in the way is refused too.
mkdir "$work/mine"
echo "my notes" >"$work/mine/notes.txt"
echo "not a folder" >"$work/file"
expect_refused "no earlier release" --out "$work/mine"
expect_refused "is not a folder" --out "$work/file"
[ "$(cat "$work/mine/notes.txt")" = "my notes" ] || fail "the user's file was lost"

expect_refused "unknown option --bogus" --bogus
expect_refused "unknown option -x" -x
expect_refused "--out needs a value" --out
expect_refused "--url-base needs a value" --url-base ''
expect_refused "--timestamp needs --sign" --timestamp https://example.org/tsa --out "$work/new"
for address in 'not a url' 'ftp://example.org/playercmd/1.0/' 'https://' 'https://example.org/play cmd/' \
    $'https://example.org/\tplayercmd/' $'https://example.org/\x7fplayercmd/'; do
    expect_refused "is no http:// or https:// address" --url-base "$address" --out "$work/new"
done
expect_refused "is no http:// or https:// address" --url-base https://example.org/1.0/ --homepage 'home page' --out "$work/new"
expect_refused "--homepage needs --url-base" --homepage https://example.org/ --out "$work/new"
mkdir "$work/not-a-build"
expect_refused "has no VERSION" --from "$work/not-a-build" --out "$work/new"
SOURCE_DATE_EPOCH=yesterday expect_refused "is no count of seconds" --out "$work/new"

# Outside a git checkout there is no release commit to date the zip from, unless
# SOURCE_DATE_EPOCH gives the date; then BUILDINFO says that the commit is unknown.
mkdir "$work/unpacked"
(cd "$source" && cp -r scripts README.md LICENSE CHANGELOG.md CMakePresets.json "$work/unpacked/" &&
    mkdir -p "$work/unpacked/tests" && cp -r tests/guards "$work/unpacked/tests/")
status=0
"$work/unpacked/scripts/release" --from "$build" --out "$work/new" >"$work/output" 2>&1 || status=$?
[ "$status" -ne 0 ] && grep -qx 'release: no git checkout to date the release from: set SOURCE_DATE_EPOCH' "$work/output" ||
    fail "outside git: exit $status, '$(cat "$work/output")'"
SOURCE_DATE_EPOCH=1700000000 "$work/unpacked/scripts/release" --from "$build" --out "$work/new" >/dev/null 2>&1 ||
    fail "outside git with SOURCE_DATE_EPOCH: the release failed"
grep -qx 'source commit: unknown' "$work/new/BUILDINFO" 2>/dev/null || fail "outside git, BUILDINFO names a commit"
rm -rf "$work/unpacked" "$work/new"

# Help is no failure.
status=0
release --help >"$work/output" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q '^usage: scripts/release ' "$work/output" || fail "--help: exit $status, '$(cat "$work/output")'"

# An empty folder and an earlier release may be replaced; the earlier release's own files go.
mkdir "$work/empty"
release --out "$work/empty" >/dev/null 2>&1 || fail "an empty --out folder was refused"
[ -f "$work/empty/SHA256SUMS" ] || fail "the release did not land in the empty folder"
touch "$work/empty/stale"
release --out "$work/empty" >/dev/null 2>&1 || fail "an earlier release was not replaced"
[ ! -e "$work/empty/stale" ] || fail "the replaced release kept a file of the earlier one"

finish "every refusal is one release: line that touches nothing; empty folders and earlier releases are replaced"
