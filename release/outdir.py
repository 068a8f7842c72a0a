"""Where a release goes, and all that it ever removes: its stage beside DIR and its scratch
folder in TMPDIR. DEVELOPING.md, "The release", tells the rule that look() holds."""

import ctypes
import errno
import fcntl
import os
import pwd
import re
import shlex
import stat
import tempfile
from dataclasses import dataclass

from . import errors
from .errors import ReleaseError, shown
from .manifests import WINGET_FILES

STAGE, SCRATCH = ".playercmd-release-unfinished.", "playercmd-release."
# The longest name that the release writes inside its folder.
_LONGEST = f"winget/{max(WINGET_FILES, key=len)}"
# What a release writes, by which an earlier one is known.
_RELEASED = re.compile(r"playercmd-.*-win32\.zip|playercmd\.exe|(README|LICENSE|CHANGELOG)\.txt|SHA256SUMS|"
                       r"BUILDINFO|winget|scoop|bucket")
_RENAME_NOREPLACE = 1


@dataclass
class Folders:
    target: str  # DIR by the real path of its parent, resolved once and checked
    parent_fd: int  # held from the look on
    tmp: str  # the temp folder's real path, resolved once and checked
    existed: bool  # DIR was an empty folder at the look
    stage: str | None = None
    stage_lock: int | None = None
    scratch: str | None = None
    placed: bool = False

    parent = property(lambda self: os.path.dirname(self.target))
    release = property(lambda self: os.path.join(self.stage, "release"))


def _refuse(text):
    raise ReleaseError(f"{text}; {errors.UNTOUCHED}")


def _owner(uid):
    return next((entry.pw_name for entry in pwd.getpwall() if entry.pw_uid == uid), f"user {uid}")


_UNDER = "a release is made only under folders and links that no other user can change"
_INTO = "a release goes only into a new folder or an empty one of this user's"


def _checked(path, found):
    if found.st_uid not in (0, os.geteuid()):
        _refuse(f"{path} belongs to {_owner(found.st_uid)}, and {_UNDER}")
    if stat.S_ISDIR(found.st_mode) and found.st_mode & 0o022 and not found.st_mode & stat.S_ISVTX:
        _refuse(f"{path} can be changed by other users (mode {stat.S_IMODE(found.st_mode):04o}), and {_UNDER}")


def _resolved(given):
    """The real path of the folder given, resolved a name at a time as the kernel resolves it,
    once every folder and link on the way has passed _checked (a link as the kernel asks of one
    in a sticky folder): from then on nobody else can change what it names."""
    names, real = os.path.join(os.getcwd(), given).split("/"), "/"
    _checked(real, os.stat(real))
    while names:
        name = names.pop(0)
        if name in ("", "."):
            continue
        if name == "..":  # real is a real path, so its parent is the kernel's
            real = os.path.dirname(real)
            continue
        path = os.path.join(real, name)
        found = os.lstat(path)
        _checked(path, found)
        if stat.S_ISLNK(found.st_mode):  # look() found the path a folder, so the kernel takes its links
            target = os.readlink(path)
            names, real = target.split("/") + names, "/" if target.startswith("/") else real
        else:
            real = path
    return real


def _plain(path, what):
    """Refuses a path that no line could show as it is, or that a build's tools would misread."""
    if shown(path) != path:
        _refuse(f"{what} '{path}' holds a line break or another control character, or a byte that is no UTF-8")
    return path


def _mount_points():
    """Every mount point of this process, bind mounts on the same file system included."""
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
        fields = [line.split(" ") for line in table]
    unescape = lambda path: re.sub(r"\\([0-7]{3})", lambda code: chr(int(code.group(1), 8)), path)  # noqa: E731
    return {unescape(field[4]) for field in fields if len(field) > 4}


def _what_is_there(path):
    """What stands at path, in words, or None where it is absent or an empty folder of this
    user's; and the names that it holds."""
    if os.path.islink(path):
        return "is a symbolic link", []
    if not os.path.lexists(path):
        return None, []
    if not os.path.isdir(path):
        return "is no folder", []
    held = sorted(os.listdir(path))
    if held:
        return f"holds {', '.join(held[:3])}" + (f" and {len(held) - 3} more" if len(held) > 3 else ""), held
    owner = os.stat(path).st_uid
    return None if owner == os.geteuid() else f"belongs to {_owner(owner)}", []


def look(out):
    """The folders for a release into out, once out is found fit for one; and a line for each
    stage that a release which did not finish left beside it."""
    given, name = os.path.split(_plain(out, "--out").rstrip("/") or "/")
    if not os.path.isdir(given or "."):
        _refuse(f"{out} would be in {given}, which is no folder: make it first, or choose another --out")
    target = _plain(os.path.join(_resolved(given or "."), name), "--out")
    tmp = _plain(os.environ.get("TMPDIR") or "/tmp", "TMPDIR")
    if not os.path.isdir(tmp) or not os.access(tmp, os.W_OK | os.X_OK):
        _refuse(f"TMPDIR {tmp} is no folder that this user can write in")
    tmp = _plain(_resolved(tmp), "TMPDIR")
    real_parent = os.path.dirname(target)
    if len(os.fsencode(name)) > os.pathconf(real_parent, "PC_NAME_MAX"):
        _refuse(f"the name {name} is longer than its file system allows")
    inside = max(len(os.fsencode(name)), len(f"{STAGE}XXXXXXXX/release"))  # the stage's name, and mkdtemp's
    if len(os.fsencode(real_parent)) + 1 + inside + 1 + len(_LONGEST) >= os.pathconf(real_parent, "PC_PATH_MAX"):
        _refuse(f"the path {target} is too long for the files of a release in it, as the system allows paths")
    there, held = _what_is_there(target)
    if there:  # rm is offered only for what is plainly an earlier release, never for a user's own files
        earlier = "SHA256SUMS" in held and all(map(_RELEASED.fullmatch, held))
        _refuse(f"{target} {there}, and {_INTO}: "
                f"{f'remove it (rm -r -- {shlex.quote(target)}) or ' if earlier else ''}choose another --out")
    existed = os.path.isdir(target)
    if existed and target in _mount_points():
        _refuse(f"{target} is a mount point, which no rename can replace: choose another --out")
    folders = Folders(target, os.open(real_parent, os.O_RDONLY | os.O_DIRECTORY), tmp, existed)
    return folders, _unfinished(real_parent)


def _unfinished(parent):
    """A line for each stage of this user's in parent that no live run holds: a stage holds its
    release folder only once its run has locked it, so one that holds it and is free has no run."""
    said = []
    for path in sorted(os.path.join(parent, name) for name in os.listdir(parent) if name.startswith(STAGE)):
        try:  # an OSError: no folder, no release folder yet, or a run under way holds it
            descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
            try:
                if os.fstat(descriptor).st_uid != os.geteuid() or not stat.S_ISDIR(
                        os.stat("release", dir_fd=descriptor, follow_symlinks=False).st_mode):
                    continue  # another user's is theirs to name
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            finally:
                os.close(descriptor)
        except OSError:
            continue
        said.append(f"{path} is what a release that did not finish left; it is left alone" +
                    (f", and rm -r -- {shlex.quote(path)} removes it" if shown(path) == path else ""))
    return said


def _own_folder(path):  # this user's alone, whatever the umask
    os.chmod(path, 0o700)
    return path


def make(folders):
    """The stage beside out, locked for as long as this run lives, and then given its empty
    release folder by a rename that replaces nothing, which tries the one the release ends in
    before anything is built; and the scratch folder."""
    try:
        with errors.interrupts_deferred():
            folders.stage = _own_folder(tempfile.mkdtemp(prefix=STAGE, dir=folders.parent))
            folders.stage_lock = os.open(folders.stage, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(folders.stage_lock, fcntl.LOCK_EX)
            os.mkdir("new", 0o700, dir_fd=folders.stage_lock)
            _renameat2(folders.stage_lock, "new", folders.stage_lock, "release", _RENAME_NOREPLACE)
            folders.scratch = _own_folder(tempfile.mkdtemp(prefix=SCRATCH, dir=folders.tmp))
    except BaseException as error:
        errors.interrupts_off()
        made = folders.scratch or os.path.isdir(folders.release if folders.stage else "")
        left = remove(folders)
        if not isinstance(error, OSError):
            raise  # an interrupt, once all that was made is gone
        if error.errno == errno.EINVAL and not made:
            raise ReleaseError(f"{folders.parent} is on a file system that cannot rename without replacing, which "
                               f"the release needs; {left or errors.UNTOUCHED}") from None
        raise ReleaseError(f"cannot write in {folders.tmp if made else folders.parent}: {error.strerror}; "
                           f"{left or errors.UNTOUCHED}") from None


def write(folders, files):
    """files (name: bytes, by their names in the release) into the stage's release folder, each
    written through to the disk and open to readers."""
    stage = folders.release
    for name, data in files.items():
        path = os.path.join(stage, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.chmod(os.path.dirname(path), 0o755)  # whatever the umask; the stage keeps others out meanwhile
        try:
            with open(path, "xb") as out:
                out.write(data)
                os.fchmod(out.fileno(), 0o644)
                os.fsync(out.fileno())
        except OSError as error:  # a full disk, say: the file that it stopped
            raise OSError(error.errno, error.strerror, path) from None
    for inner in {os.path.dirname(os.path.join(stage, name)) for name in files} | {stage}:
        descriptor = os.open(inner, os.O_RDONLY)  # its entries through to the disk
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)


_libc = ctypes.CDLL(None, use_errno=True)


def _renameat2(from_fd, source, to_fd, target, flags):
    if _libc.renameat2(from_fd, os.fsencode(source), to_fd, os.fsencode(target), flags) != 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))


def place(folders):
    """The release takes out's place in one rename: the point of no return. Then the stage,
    empty now, goes. Returns a line when that fails or the release may not be on the disk yet."""
    out = folders.target
    with errors.interrupts_deferred():
        try:  # relative to the parent held since the look; a DIR absent then is never replaced
            _renameat2(folders.parent_fd, os.path.join(os.path.basename(folders.stage), "release"), folders.parent_fd,
                       os.path.basename(folders.target), 0 if folders.existed else _RENAME_NOREPLACE)
        except OSError as error:
            there = error.errno in (errno.ENOTEMPTY, errno.EEXIST, errno.ENOTDIR) and \
                (_what_is_there(out)[0] or "was made by someone else")
            why = f"{out} {there} since it was looked at" if there else error.strerror
            raise ReleaseError(f"cannot put the release in place: {why}; {out} is as it was") from None
        folders.placed = True
        errors.interrupts_off()  # the point of no return: what comes from here on changes nothing
    said = []
    stage = os.path.basename(folders.stage)
    for step, why in ((lambda: os.rmdir(stage, dir_fd=folders.parent_fd), "its stage is left over"),
                      (lambda: os.fsync(folders.parent_fd), "it may not be on the disk yet")):
        try:
            step()
        except OSError as error:
            said.append(f"{why} ({error.strerror})")
    return "; ".join(said) or None


def _clear(top, mounts):
    """Removes top and what it holds, on its own file system alone: what lies on another, or
    is a mount point, is left; returns what is left, named."""
    if top in mounts:
        return [f"{top} (another file system)"]
    device, left, found = os.lstat(top).st_dev, [], [top]
    unread = lambda error: left.append(f"{error.filename} ({error.strerror})")  # noqa: E731
    for folder, folders, files in os.walk(top, onerror=unread):  # which never follows a link
        for name in folders[:]:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and (os.lstat(path).st_dev != device or path in mounts):
                folders.remove(name)
                left.append(f"{path} (another file system)")
        found += [os.path.join(folder, name) for name in folders + files]
    for path in reversed(found):
        try:
            os.rmdir(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
        except OSError as error:
            if error.errno != errno.ENOTEMPTY:  # a folder that holds what is named as left
                left.append(f"{path} ({error.strerror})")
    return left


def remove(folders):
    """Removes the scratch folder and, unless the release is in place, the stage; a line that
    names what is left, or None."""
    mounts, left = _mount_points(), []
    for folder in filter(None, (folders.scratch, None if folders.placed else folders.stage)):
        left += _clear(folder, mounts)
    if folders.stage_lock is not None:
        os.close(folders.stage_lock)
        folders.stage_lock = None
    return f"left over: {', '.join(left)}" if left else None
