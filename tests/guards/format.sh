#!/usr/bin/env bash
# format.sh SOURCE: every C++ source keeps the style that .clang-format states.
set -euo pipefail
cd "$1"
find arguments dispatch platform tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 clang-format --dry-run --Werror
echo "$(find arguments dispatch platform tests bench \( -name '*.cpp' -o -name '*.h' \) | wc -l) sources keep the style"
