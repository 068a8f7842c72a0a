"""The run's scratch folder in the temp folder, where the proof build runs. mkdtemp makes it
this user's alone (0700), so nobody else can have written into it: it, and nothing beside
DIR, is removed whole, and only while no other user can write into it."""

import os
import shutil
import stat
import tempfile

from .outdir import SCRATCH, make_folder


def make_scratch():
    return make_folder(SCRATCH, tempfile.gettempdir())


def remove_scratch(folder):
    """Removes folder whole while it is this user's and nobody else can write into it. None
    once it is gone; else folder and why it is left."""
    if not folder or not os.path.lexists(folder):
        return None
    found = os.lstat(folder)
    if not stat.S_ISDIR(found.st_mode) or found.st_uid != os.getuid() or found.st_mode & 0o022:
        return f"{folder} (others can write into it, so it is not removed whole)"
    try:
        shutil.rmtree(folder)
        return None
    except OSError as error:
        return f"{folder} ({error.strerror})"
