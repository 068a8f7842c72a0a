#!/usr/bin/env bash
# reproducible.sh SOURCE EXE: builds the program from nothing in a fresh temporary folder,
# under another umask and time zone than the build of EXE, and requires a byte-identical exe.
set -euo pipefail
source=$1 exe=$2
dir=$(mktemp -d)
zone=Pacific/Kiritimati  # UTC+14, as far from the usual build as a zone goes
trap 'rm -rf "$dir"' EXIT

# The same preset as the shipped build, only elsewhere and in other surroundings.
(
    umask 077
    export TZ=$zone
    cmake -S "$source" --preset win32 -B "$dir/build" >/dev/null
    cmake --build "$dir/build" --target playercmd >/dev/null
)

echo "SHA-256 $(sha256sum "$exe" | cut -d' ' -f1)  $exe"
echo "SHA-256 $(sha256sum "$dir/build/playercmd.exe" | cut -d' ' -f1)  rebuilt from nothing, umask 077, TZ=$zone"
cmp "$exe" "$dir/build/playercmd.exe"
