#!/usr/bin/python3
"""recipes.py README FOLDER: the manual's recipes, taken from README as they stand there, into
FOLDER as files that Windows runs: NAME.FORMAT with the recipe, and NAME.expected with the
command number that the stand-in player must receive from it. What the README says is what
the tests run, so that the two cannot drift apart."""

import re
import sys
from pathlib import Path

# name, the words that lead to the recipe's code, the file it becomes.
RECIPES = [
    ("shortcut", "A desktop shortcut (right-click, New, Shortcut) with the target", "target"),
    ("meeting", "A batch file that pauses the player", "bat"),
    ("hotkey", "AutoHotkey v2 hotkeys.", "ahk"),
    ("running", "for example in PowerShell:", "ps1"),
    ("tasklist", "or as a line of a batch file:", "bat"),
    ("checksum", "**Check the download.**", "ps1"),
]


def code_after(readme, lead):
    """The first indented block of code after the words lead, without its indent."""
    at = readme.index(lead)
    lines = readme[at:].splitlines()[1:]
    start = next(i for i, line in enumerate(lines) if re.match(r" {4,}\S", line) and not lines[i - 1].strip())
    indent = len(lines[start]) - len(lines[start].lstrip())
    block = []
    for line in lines[start:]:
        if line.strip() and not line.startswith(" " * indent):
            break
        block.append(line[indent:])
    return "\n".join(block).strip("\n") + "\n"


def recipe(name, code):
    if name == "hotkey":
        # The script's directives, then its first hotkey's Run, as AutoHotkey runs it when the
        # key is pressed, and then done.
        directives = "".join(line + "\n" for line in code.splitlines() if line.startswith("#"))
        run = re.search(r"::(Run '[^']*')", code).group(1)
        return f"{directives}{run}\nExitApp\n"
    return code


def recipe_files(readme):
    """Each recipe's files, by name, with their bytes as Windows reads them."""
    files = {}
    for name, lead, form in RECIPES:
        text = recipe(name, code_after(readme, lead))
        files[f"{name}.{form}"] = text.replace("\n", "\r\n").encode()
        number = re.search(r"playercmd\.exe['\"]? (\d+)", text)
        files[f"{name}.expected"] = (number.group(1) if number else "none").encode() + b"\r\n"
    return files


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: recipes.py README FOLDER")
    folder = Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in recipe_files(Path(sys.argv[1]).read_text(encoding="utf-8")).items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
