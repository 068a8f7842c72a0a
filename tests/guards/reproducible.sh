#!/usr/bin/env bash
# reproducible.sh SOURCE EXE DIR: builds the program again from SOURCE in DIR, another
# directory, and requires a byte-identical exe.
set -euo pipefail
source=$1 exe=$2 dir=$3

# The same preset as the shipped build, only in another directory.
cmake -S "$source" --preset win32 -B "$dir" >/dev/null
cmake --build "$dir" --target playercmd >/dev/null

echo "SHA-256 $(sha256sum "$exe" | cut -d' ' -f1)  $exe"
echo "SHA-256 $(sha256sum "$dir/playercmd.exe" | cut -d' ' -f1)  $dir/playercmd.exe"
cmp "$exe" "$dir/playercmd.exe"
