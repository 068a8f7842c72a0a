#!/usr/bin/env bash
# refusals.sh SOURCE: every script, given a command line it cannot use, says so in one line on
# stderr, prints nothing else and exits non-zero before it installs, builds or starts Wine;
# asked for help, it prints its usage and exits 0. Run from another folder, as a user would.
set -euo pipefail
source=$1
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

# Inside a replay of the CI jobs, whose marks would make the replay refuse for another reason.
unset PLAYERCMD_CI_REPLAY GITHUB_ACTIONS

# Stand-ins for everything that would install, build or run Wine: each notes that it ran.
mkdir "$work/bin"
# ci-replay's tools too: a refusal that failed to come must not start a real replay.
for tool in apt-get cmake ctest wine wineboot wineserver debootstrap unshare chroot cp; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/calls" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
cd "$work"

runner=()
expect_refused() { # WORDS SCRIPT ARGUMENTS..., refused with exit code 2 (or code, where given)
    local words=$1 what="${*:2}" status=0 want=${code:-2}
    rm -f "$work/calls"
    PATH="$work/bin:$PATH" "$source/scripts/$2" "${@:3}" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq "$want" ] || fail "$what: exit code $status, not $want"
    [ ! -s "$work/out" ] || fail "$what: printed $(head -c 200 "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$what: not one line: $(cat "$work/err")"
    grep -qF -- "$words" "$work/err" || fail "$what: '$(cat "$work/err")' does not say '$words'"
    [ ! -e "$work/calls" ] || fail "$what: went on to run $(tr '\n' ';' <"$work/calls")"
}
expect_refused "no number given" try
expect_refused "--raw takes exactly one LINE" try --raw
expect_refused "--raw takes exactly one LINE" try --raw 'x.exe 1' extra
expect_refused "unknown option --bogus" try --bogus 40001
expect_refused "PAIRS must be a whole number from 1" bench 0
expect_refused "PAIRS must be a whole number from 1" bench -3
expect_refused "PAIRS must be a whole number from 1" bench many
expect_refused "one argument at most" bench 10 20
expect_refused "PAIRS must be a whole number from 1 to 999999" bench 1000000
expect_refused "SECONDS must be a whole number from 1 to 9999999" fuzz 10000000
expect_refused "--build needs a folder" try --build
expect_refused "holds no built playercmd.exe" try --build "$work/nothing" 40045
expect_refused "unknown option --bogus" fuzz --bogus
expect_refused "unknown option --bogus" bench --bogus
expect_refused "--build needs a folder" bench --build
expect_refused "holds no built launch_bench.exe" bench --build "$work/nothing" 5
expect_refused "SECONDS must be a whole number from 1" fuzz 0
expect_refused "SECONDS must be a whole number from 1" fuzz 1.5
expect_refused "unknown option --bogus" test --bogus
expect_refused "unknown option dist" test dist
expect_refused "-R needs a PATTERN" test -R
expect_refused "-R needs a PATTERN" test -R ''
expect_refused "unknown option b" test -R a b
expect_refused "-j needs a whole number from 1 to 9999" test -j
expect_refused "-j needs a whole number from 1 to 9999" test -j 0
expect_refused "-j needs a whole number from 1 to 9999" test -j two
expect_refused "no number given" try --
expect_refused "wine-run: no PREFIX given (see scripts/wine-run --help)" wine-run
expect_refused "wine-run: --stop takes nothing after it (see scripts/wine-run --help)" wine-run "$work/prefix" --stop now
expect_refused "unknown option --bogus" wine-run --bogus program.exe
expect_refused "--stop comes after the PREFIX" wine-run --stop
expect_refused "unknown option --bogus" ci-replay --bogus
expect_refused "no job windows" ci-replay windows
expect_refused "--workflow needs a file" ci-replay --workflow
# A workflow file that is no workflow of the replay's kind: one line each, whatever the order
# of the options, and a failure (1), as the tree's own workflow would be.
printf 'jobs: [1, 2]\n' >"$work/list.yml"
printf 'jobs:\n  debian: 5\n' >"$work/number.yml"
printf 'jobs:\n  debian:\n    container: debian:12\n    steps:\n      - name: nothing\n' >"$work/empty-step.yml"
printf 'jobs:\n  debian:\n    container: debian:12\n' >"$work/no-steps.yml"
printf 'jobs:\n  debian:\n    container: debian:12 \377\n' >"$work/latin1.yml"
code=1 expect_refused "jobs are no mapping" ci-replay --workflow "$work/list.yml" --list
code=1 expect_refused "the job debian is no mapping" ci-replay --list --workflow "$work/number.yml" debian
code=1 expect_refused "step 1 of the job debian has neither a run nor a uses" ci-replay debian --workflow "$work/empty-step.yml" --list
code=1 expect_refused "the job debian has no steps" ci-replay --workflow "$work/no-steps.yml" --list
code=1 expect_refused "is no UTF-8 text (byte 41 is 0xFF)" ci-replay --workflow "$work/latin1.yml" --list
expect_refused "--workflow needs a file" ci-replay --workflow --list
# The replay never runs inside itself, nor inside the GitHub job that it stands in for, nor
# without root.
PLAYERCMD_CI_REPLAY=1 expect_refused "already inside a replay" ci-replay
GITHUB_ACTIONS=true expect_refused "inside a GitHub job" ci-replay debian
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" -ne 0 ] || "${nobody[@]}" test -r "$source/scripts/ci-replay"; then
    [ "$(id -u)" -ne 0 ] || runner=("${nobody[@]}")
    status=0
    "${runner[@]}" "$source/scripts/ci-replay" debian >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" -ne 2 ] || [ -s "$work/out" ] || ! grep -q "needs root" "$work/err"; then
        fail "ci-replay without root: exit $status, '$(cat "$work/out" "$work/err")'"
    fi
else
    echo "note: the tree cannot be read by nobody, so the refusal without root is not tried"
fi

# Help in one form, naming the script as it is called, and the range that a refusal states.
for script in try bench fuzz test wine-run ci-replay release; do
    status=0
    PATH="$work/bin:$PATH" "$source/scripts/$script" --help >"$work/out" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || ! grep -q "^usage: scripts/$script\b" "$work/out"; then
        fail "$script --help: exit $status, '$(head -n 3 "$work/out")'"
    fi
done
for range in "bench from 1 to 999999" "fuzz from 1 to 9999999"; do
    PATH="$work/bin:$PATH" "$source/scripts/${range%% *}" --help | grep -q "whole number ${range#* }" ||
        fail "${range%% *} --help does not state the range that it refuses outside: ${range#* }"
done

# Stopping a prefix that was never made does not make it.
PATH="$work/bin:$PATH" "$source/scripts/wine-run" never-made --stop || fail "wine-run --stop on no prefix failed"
[ ! -e never-made ] || fail "wine-run --stop made the prefix"

# A prefix that cannot be made: a line as it is begun, one that says it failed, then what Wine
# said, and no program run.
printf '#!/bin/sh\necho "wineboot: the disk is full" >&2\nexit 1\n' >"$work/bin/wineboot"
status=0
PATH="$work/bin:$PATH" "$source/scripts/wine-run" broken program.exe >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "wine-run with a failed boot: exit code 0"
[ "$(head -n 1 "$work/err")" = "wine-run: making the Wine prefix $work/broken (some seconds, once)..." ] ||
    fail "wine-run does not say that it makes the prefix: '$(head -n 1 "$work/err")'"
sed -n 2p "$work/err" | grep -q "^wine-run: cannot make the Wine prefix $work/broken" ||
    fail "wine-run with a failed boot says '$(sed -n 2p "$work/err")'"
grep -q "the disk is full" "$work/err" || fail "wine-run with a failed boot hides wineboot's words"
[ ! -e broken/.ready ] || fail "wine-run marked a failed prefix ready"

finish "every script refuses a bad command line in one line, before doing anything"
