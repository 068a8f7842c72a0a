"""The folders that a release makes, and the only things it ever removes: its stage beside DIR,
where the release is written, and its scratch folder in the temp folder, where the proof build
runs. A release goes into a new folder only: DIR must be absent or empty, and the stage takes
its place in one rename(2), which fails where DIR has gained an entry, or has become a link or
anything else, since the look. Nothing else is ever moved, changed or removed.

Both folders are made by mkdtemp, this user's alone (0700), so nobody but their owner can write
into them; the stage is opened to readers (0755) only once it is complete. They are removed by
shutil.rmtree, which works from each folder's descriptor and never follows a link, so that it
cannot leave the folder it removes.

A stage is locked (flock) for as long as its run lives. A run that was killed leaves its stage
behind under a name that says so; the next run for the same parent names it, with the command
that removes it, and leaves it alone."""

import errno
import fcntl
import os
import re
import shlex
import shutil
import tempfile
from dataclasses import dataclass, field

from . import errors
from .errors import ReleaseError
from .manifests import WINGET_FILES
from .urls import shown

STAGE, SCRATCH = ".playercmd-release-unfinished.", "playercmd-release."
# The longest name that the release writes inside its folder.
_LONGEST = f"winget/{max(WINGET_FILES, key=len)}"


@dataclass
class Folders:
    out: str
    above: list = field(default_factory=list)  # the folders made above out, the deepest last
    stage: str | None = None
    scratch: str | None = None
    lock: int | None = None
    placed: bool = False


def _mount_points():
    """Every mount point of this process, bind mounts on the same file system included."""
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
        fields = [line.split(" ") for line in table]
    unescape = lambda path: re.sub(r"\\([0-7]{3})", lambda code: chr(int(code.group(1), 8)), path)  # noqa: E731
    return {unescape(field[4]) for field in fields if len(field) > 4}


def _what_is_there(out):
    """What stands at out, in words, or None where it is absent or an empty folder."""
    if os.path.islink(out):
        return "is a symbolic link"
    if not os.path.lexists(out):
        return None
    if not os.path.isdir(out):
        return "is no folder"
    held = sorted(os.listdir(out))
    if not held:
        return None
    return f"holds {', '.join(held[:3])}" + (f" and {len(held) - 3} more" if len(held) > 3 else "")


def look(out):
    """Refuses, touching nothing, an out that a release cannot go into; returns a line for each
    stage that a release which did not finish left beside it."""
    absolute = os.path.abspath(out)
    if any(ord(character) < 0x20 or 0x7F <= ord(character) < 0xA0 for character in absolute):
        raise ReleaseError(f"'{shown(out)}' holds a line break or another control character; nothing was touched")
    existing = os.path.dirname(absolute)
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise ReleaseError(f"{out} would be under {existing}, which is no folder; nothing was touched")
    for part in absolute.split(os.sep):
        if len(os.fsencode(part)) > os.pathconf(existing, "PC_NAME_MAX"):
            raise ReleaseError(f"the name {part} is longer than its file system allows; nothing was touched")
    longest = max(len(os.fsencode(absolute)), len(os.fsencode(os.path.dirname(absolute))) + len(STAGE) + 9)
    if longest + 1 + len(_LONGEST) >= os.pathconf(existing, "PC_PATH_MAX"):
        raise ReleaseError(f"the path {out} is too long for the files of a release in it, as the system allows "
                           "paths; nothing was touched")
    there = _what_is_there(out)
    if there:
        raise ReleaseError(f"{out} {there}, and a release goes only into a new or empty folder: remove it "
                           f"(rm -r -- {shlex.quote(out)}) or choose another --out; nothing was touched")
    if os.path.isdir(out) and (os.path.ismount(out) or os.path.realpath(out) in _mount_points()):
        raise ReleaseError(f"{out} is a mount point, which no rename can replace: choose another --out; nothing "
                           "was touched")
    return _unfinished(os.path.dirname(absolute))


def _unfinished(parent):
    """A line for each stage in parent that no live run holds: another user's is named too."""
    said = []
    for name in sorted(os.listdir(parent)) if os.path.isdir(parent) else []:
        path = os.path.join(parent, name)
        try:
            descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW) if name.startswith(STAGE) else None
        except OSError:
            descriptor = -1
        if descriptor is None or descriptor >= 0 and not _free(descriptor):
            continue
        said.append(f"{path} is what a release that did not finish left; it is left alone, and "
                    f"rm -r -- {shlex.quote(path)} removes it")
    return said


def _free(descriptor):
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False  # a run under way holds it
    finally:
        os.close(descriptor)


def _sync(path):
    """Writes path (a file or a folder's entries) through to the disk."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def make(out):
    """The folders above out that are missing (readable by all, whatever the umask), the stage
    beside out, and the scratch folder, each named as soon as it is made."""
    folders = Folders(out)
    missing = []
    parent = os.path.dirname(os.path.abspath(out))
    while not os.path.isdir(parent):
        missing.insert(0, parent)
        parent = os.path.dirname(parent)
    try:
        with errors.held():
            for folder in missing:
                os.mkdir(folder)
                folders.above.append(folder)
                os.chmod(folder, 0o755)
                _sync(os.path.dirname(folder))
            folders.stage = tempfile.mkdtemp(prefix=STAGE, dir=os.path.dirname(os.path.abspath(out)))
            folders.lock = os.open(folders.stage, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(folders.lock, fcntl.LOCK_EX)
            folders.scratch = tempfile.mkdtemp(prefix=SCRATCH)
    except BaseException as error:  # an interrupt too, once all is made and named
        remove(folders)
        if not isinstance(error, OSError):
            raise
        where = error.filename or parent
        raise ReleaseError(f"cannot write in {os.path.dirname(where)}: {error.strerror}; nothing was "
                           "touched") from None
    return folders


def write(folders, files):
    """files (name: bytes, by their names in the release) into the stage, each written through
    to the disk, and then the stage opened to readers."""
    stage = folders.stage
    try:
        for name, data in files.items():
            path = os.path.join(stage, name)
            inner = os.path.dirname(path)
            if not os.path.isdir(inner):
                os.mkdir(inner, 0o755)
                os.chmod(inner, 0o755)
            with open(path, "xb") as out:
                out.write(data)
                os.fchmod(out.fileno(), 0o644)
                os.fsync(out.fileno())
        for inner in {os.path.dirname(os.path.join(stage, name)) for name in files} - {stage}:
            _sync(inner)
        os.chmod(stage, 0o755)
        _sync(stage)
    except OSError as error:
        raise ReleaseError(f"cannot write the release through to the disk: {error.strerror}") from None


def place(folders):
    """The stage takes out's place in one rename: the point of no return. Returns a line when
    the release may not be on the disk yet."""
    out = folders.out
    with errors.held():
        errors.check()
        try:
            os.rename(folders.stage, out)
        except OSError as error:
            there = _what_is_there(out) if error.errno in (errno.ENOTEMPTY, errno.EEXIST, errno.ENOTDIR) else None
            why = f"{out} {there} since it was looked at" if there else error.strerror
            raise ReleaseError(f"cannot put the release in place: {why}; {out} is as it was") from None
        folders.placed = True
        errors.made()
    try:
        _sync(os.path.dirname(os.path.abspath(out)))
    except OSError as error:
        return f"it may not be on the disk yet ({error.strerror})"
    return None


def remove(folders):
    """Removes the scratch folder and, unless it is in place, the stage and the folders made
    above out; a line naming what is left, or None."""
    if folders.lock is not None:
        os.close(folders.lock)
    left = []
    for path in filter(None, (folders.scratch, None if folders.placed else folders.stage)):
        try:
            shutil.rmtree(path)
        except OSError as error:
            left.append(f"{path} ({error.strerror})")
    for folder in [] if folders.placed else reversed(folders.above):
        try:
            os.rmdir(folder)
        except OSError:
            break  # someone else's is in it now
    return f"left over: {', '.join(left)}" if left else None
