#!/usr/bin/python3
"""artifact.py FOLDER README [SUBFOLDER=FILE]...: lays out the tests' Windows artifact in
FOLDER: each FILE under FOLDER/SUBFOLDER ("." for FOLDER itself), and the manual's recipes
from README under FOLDER/recipes. A file that is already as it should be is not touched, and
a changed one is replaced in one step, so that a program running from FOLDER (windows.cmd
under ctest, while another build runs) never meets a missing or half-written file."""

import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes import recipe_files  # noqa: E402  (beside this file)


def place(target, data, mode):
    """Writes data to target unless target holds it already, through a file beside it."""
    try:
        if target.read_bytes() == data and (target.stat().st_mode & 0o777) == mode:
            return
    except FileNotFoundError:
        pass
    target.parent.mkdir(parents=True, exist_ok=True)
    handle, scratch = tempfile.mkstemp(dir=target.parent, prefix=f".{target.name}.")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.chmod(scratch, mode)
        os.replace(scratch, target)
    except BaseException:
        os.unlink(scratch)
        raise


def main():
    if len(sys.argv) < 3 or any("=" not in pair for pair in sys.argv[3:]):
        sys.exit("usage: artifact.py FOLDER README [SUBFOLDER=FILE]...")
    folder = Path(sys.argv[1])
    for pair in sys.argv[3:]:
        subfolder, file = pair.split("=", 1)
        source = Path(file)
        place(folder / subfolder / source.name, source.read_bytes(), source.stat().st_mode & 0o777)
    for name, data in recipe_files(Path(sys.argv[2]).read_text(encoding="utf-8")).items():
        place(folder / "recipes" / name, data, 0o644)


if __name__ == "__main__":
    main()
