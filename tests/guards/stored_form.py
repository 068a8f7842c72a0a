#!/usr/bin/python3
"""stored_form.py SOURCE: every tracked file is stored as its attributes say. A text file whose
stored form holds CRLF, while its attributes make git store LF, reads as modified in every
fresh clone, and a release from such a clone says that its tree is modified."""

import subprocess
import sys
from pathlib import Path


def misstored(listing):
    """The paths of `git ls-files --eol` rows whose index form is not the LF that a text
    attribute makes git store."""
    bad = []
    for row in listing.splitlines():
        fields, _, path = row.partition("\t")
        index, _, attributes = (fields.split(None, 2) + ["", ""])[:3]
        text = any(word == "text" or word.startswith(("text=", "eol=")) for word in attributes[5:].split())
        if text and index in ("i/crlf", "i/mixed"):
            bad.append(path)
    return bad


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: stored_form.py SOURCE")
    source = Path(sys.argv[1])
    if not (source / ".git").exists():
        print(f"SKIP: {source} is no git checkout, so nothing is stored")
        return 77
    listing = subprocess.run(["git", "-C", str(source), "ls-files", "--eol"], check=True, capture_output=True,
                             text=True).stdout
    bad = misstored(listing)
    for path in bad:
        print(f"FAIL: {path} is stored with CRLF, while its attributes make git store LF "
              f"(git add --renormalize {path})")
    if bad:
        return 1
    print(f"every one of the {len(listing.splitlines())} tracked files is stored as its attributes say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
