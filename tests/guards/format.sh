#!/usr/bin/env bash
# format.sh SOURCE CLANG_FORMAT: every C++ source keeps the style that .clang-format states.
set -euo pipefail
cd "$1"
clang_format=$2
folders=(arguments dispatch platform tests tools bench)
find "${folders[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 "$clang_format" --dry-run --Werror
echo "$(find "${folders[@]}" \( -name '*.cpp' -o -name '*.h' \) | wc -l) sources keep the style"
