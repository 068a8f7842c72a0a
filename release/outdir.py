"""The folders that a release makes, and the only things it ever removes: its stage beside DIR,
where the release is written, and its scratch folder in the temp folder, where the proof build
runs. A release goes into a new folder only: DIR must be absent or empty, and the release takes
its place in one rename(2), which fails where DIR has gained an entry, or has become a link or
anything else, since the look. Nothing else is ever moved, changed or removed.

Both folders are made by mkdtemp, this user's alone (0700), so nobody but their owner can write
into them; the release inside the stage is opened to readers (0755) only once it is complete.
Their names stand in folders that others may write into, so after they are made the run works
from descriptors that it holds on them, never from their names: the release is written into,
and renamed out of, the stage that this run made, wherever its name has gone meanwhile; what a
folder holds is removed from the folder's own descriptor, by shutil.rmtree, which never follows
a link; and a name is removed, with rmdir, only while it still names that very folder, empty.
The folders made above DIR go the same way.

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
class Held:
    """A folder that this run made, by its path as made, and descriptors on it and on the folder
    that held it then."""
    path: str
    parent: int
    fd: int

    @property
    def inside(self):
        """A path to the folder itself, through its descriptor."""
        return f"/proc/self/fd/{self.fd}"


@dataclass
class Folders:
    out: str
    above: list = field(default_factory=list)  # the folders made above out, the deepest last
    stage: Held | None = None
    scratch: Held | None = None
    placed: bool = False

    @property
    def release(self):
        return f"{self.stage.inside}/release"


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


def _hold(path):
    """path, just made by this run, held by descriptors; one that is no longer this user's was
    put in its place meanwhile, and is not taken."""
    parent = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fd = os.open(os.path.basename(path), os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
    except OSError:
        os.close(parent)
        raise
    if os.fstat(fd).st_uid != os.geteuid():
        os.close(fd)
        os.close(parent)
        raise OSError(errno.EPERM, "another user's folder took its place as it was made", path)
    return Held(path, parent, fd)


def make(out):
    """The folders above out that are missing (readable by all, whatever the umask), the stage
    beside out with an empty release folder in it, and the scratch folder, each held as soon as
    it is made."""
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
                folders.above.append(_hold(folder))
                os.fchmod(folders.above[-1].fd, 0o755)
                os.fsync(folders.above[-1].parent)
            folders.stage = _hold(tempfile.mkdtemp(prefix=STAGE, dir=os.path.dirname(os.path.abspath(out))))
            fcntl.flock(folders.stage.fd, fcntl.LOCK_EX)
            os.mkdir("release", 0o700, dir_fd=folders.stage.fd)
            folders.scratch = _hold(tempfile.mkdtemp(prefix=SCRATCH))
    except BaseException as error:  # an interrupt too, once all is made and named
        remove(folders)
        if not isinstance(error, OSError):
            raise
        where = error.filename or parent
        raise ReleaseError(f"cannot write in {os.path.dirname(where)}: {error.strerror}; nothing was "
                           "touched") from None
    return folders


def write(folders, files):
    """files (name: bytes, by their names in the release) into the stage's release folder, each
    written through to the disk, and then the release opened to readers."""
    stage = folders.release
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
    """The release takes out's place in one rename: the point of no return. Then the stage,
    empty now, goes. Returns a line when that fails or the release may not be on the disk yet."""
    out = folders.out
    with errors.held():
        errors.check()
        try:
            os.rename(folders.release, out)
        except OSError as error:
            there = _what_is_there(out) if error.errno in (errno.ENOTEMPTY, errno.EEXIST, errno.ENOTDIR) else None
            why = f"{out} {there} since it was looked at" if there else error.strerror
            raise ReleaseError(f"cannot put the release in place: {why}; {out} is as it was") from None
        folders.placed = True
        errors.made()
    said = []
    for step, why in ((lambda: _remove(folders.stage, emptied=True), "its stage is left over"),
                      (lambda: _sync(os.path.dirname(os.path.abspath(out))), "it may not be on the disk yet")):
        try:
            step()
        except OSError as error:
            said.append(f"{why} ({error.strerror})")
    return "; ".join(said) or None


def _remove(held, emptied=False):
    """What held holds, through its own descriptor (unless it is to be empty by now), then its
    name, if that still names this very folder; the descriptors are closed."""
    try:
        for entry in [] if emptied else os.scandir(held.fd):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.name, dir_fd=held.fd)
            else:
                os.unlink(entry.name, dir_fd=held.fd)
        named = os.stat(os.path.basename(held.path), dir_fd=held.parent, follow_symlinks=False)
        mine = os.fstat(held.fd)
        if (named.st_dev, named.st_ino) == (mine.st_dev, mine.st_ino):
            os.rmdir(os.path.basename(held.path), dir_fd=held.parent)
    finally:
        os.close(held.fd)
        os.close(held.parent)


def remove(folders):
    """Removes the scratch folder and, unless the release is in place, the stage and the folders
    made above out; a line naming what is left, or None."""
    left = []
    for held in filter(None, (folders.scratch, None if folders.placed else folders.stage)):
        try:
            _remove(held)
        except OSError as error:
            left.append(f"{held.path} ({error.strerror})")
    for held in reversed(folders.above):
        try:
            _remove(held, emptied=True)
        except OSError:
            pass  # someone else's is in it now, or it is in place
    return f"left over: {', '.join(left)}" if left else None
