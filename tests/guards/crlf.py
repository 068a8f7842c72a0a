#!/usr/bin/python3
"""crlf.py ARTIFACT: every script of the Windows artifact that Windows reads (batch files
and PowerShell) ends each of its lines with CRLF, with no bare LF or CR anywhere;
cmd.exe finds labels reliably only then."""

import re
import sys
from pathlib import Path

SCRIPTS = (".cmd", ".bat", ".ps1")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: crlf.py ARTIFACT")
    scripts = sorted(path for path in Path(sys.argv[1]).rglob("*") if path.suffix.lower() in SCRIPTS)
    bad = [path for path in scripts if re.search(rb"(?<!\r)\n|\r(?!\n)", path.read_bytes()) or
           not path.read_bytes().endswith(b"\r\n")]
    for path in bad:
        print(f"FAIL: {path} has lines that do not end in CRLF")
    if not scripts:
        print(f"FAIL: {sys.argv[1]} holds no Windows script")
        return 1
    if bad:
        return 1
    print(f"every one of the {len(scripts)} Windows scripts of the artifact ends its lines with CRLF")
    return 0


if __name__ == "__main__":
    sys.exit(main())
