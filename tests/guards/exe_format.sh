#!/usr/bin/env bash
# exe_format.sh EXE: the shipped program must stay a 32-bit GUI program of at most 8 KiB that
# needs nothing but KERNEL32.dll and USER32.dll.
set -euo pipefail
exe=$1
objdump=i686-w64-mingw32-objdump
failed=0
fail() { echo "FAIL: $*"; failed=1; }

format=$($objdump -f "$exe" | sed -n 's/.*file format //p')
[ "$format" = pei-i386 ] || fail "format is '$format', not pei-i386 (PE32, i386)"

subsystem=$($objdump -p "$exe" | sed -n 's/^Subsystem[[:space:]]*//p')
[[ "$subsystem" == *"(Windows GUI)"* ]] || fail "subsystem is '$subsystem', not Windows GUI"

imports=$($objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.DLL USER32.DLL " ] || fail "imports $imports(only KERNEL32.dll and USER32.dll may be)"

size=$(stat -c %s "$exe")
[ "$size" -le 8192 ] || fail "$size bytes, over the budget of 8192"

echo "$exe: $format, $subsystem, imports $imports, $size bytes"
echo "SHA-256 $(sha256sum "$exe" | cut -d' ' -f1)"
exit "$failed"
