#!/usr/bin/python3
"""layout.py SOURCE: every tracked file belongs to the layout that DEVELOPING.md's "The tree"
describes: it lies in one of the folders listed there, or is one of the files that its "./"
entry names. A file that came in with no place of its own (a scratch file committed by
mistake, say) fails, by name. The check shows itself a tree with one such file first."""

import re
import subprocess
import sys
from pathlib import Path


def layout(developing):
    """The folders and the top-level files of the tree block in DEVELOPING.md."""
    block = re.search(r"^## The tree\n\n```\n(.*?)^```", developing, re.M | re.S)
    if not block:
        return None, None
    folders, files, entry = [], [], None
    for line in block.group(1).splitlines():
        found = re.match(r"(\S+)\s+(.*)", line)
        if found:
            entry = found.group(1)
            if entry != "./":
                folders.append(entry)
        if entry == "./":
            files += [name for name in re.split(r",\s*", (found.group(2) if found else line).strip()) if name]
    return folders, set(files)


def outside(paths, folders, files):
    return [path for path in paths if path not in files and not any(path.startswith(folder) for folder in folders)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: layout.py SOURCE")
    source = Path(sys.argv[1])
    if not (source / ".git").exists():
        print(f"SKIP: {source} is no git checkout, so nothing is tracked")
        return 77
    folders, files = layout((source / "DEVELOPING.md").read_text(encoding="utf-8"))
    if not folders or not files:
        print("FAIL: DEVELOPING.md has no tree block with folders and a ./ entry")
        return 1
    tracked = subprocess.run(["git", "-C", str(source), "ls-files"], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    planted = outside([*tracked[:3], "ar96mjlu", "tests/stray.txt"], folders, files)
    if planted != ["ar96mjlu", "tests/stray.txt"]:
        print(f"FAIL: the check itself, shown two stray files, found {planted}")
        return 1
    stray = outside(tracked, folders, files)
    for path in stray:
        print(f"FAIL: {path} belongs to no part of the layout in DEVELOPING.md")
    if stray:
        return 1
    print(f"every one of the {len(tracked)} tracked files belongs to the layout in DEVELOPING.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
