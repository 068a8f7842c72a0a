"""The output folder: replaced only when it holds nothing but what a release writes, and then
in one step, so that at every moment it holds either the earlier release or the new one. The
release removes only what it wrote: files by their names, and folders with rmdir, which leaves
a folder that holds anything else. Whatever someone else put there survives, whenever they
wrote it, and the folder that holds it is named."""

import ctypes
import errno
import os
import re
import signal
import tempfile

from .errors import SIGNALS, ReleaseError, signals_held
from .manifests import WINGET_FILES

_ZIP = re.compile(r"playercmd-[0-9A-Za-z.+-]+-win32\.zip")
_FILES = {"playercmd.exe", "SHA256SUMS", "BUILDINFO", "README.txt", "LICENSE.txt", "CHANGELOG.txt"}
_FOLDERS = {"winget": set(WINGET_FILES), "scoop": {"playercmd.json"}, "bucket": {"playercmd.json"}}
_AT_FDCWD, _RENAME_EXCHANGE = -100, 2
_LINK = " (a symbolic link)"
# The folders that a run makes carry its process id, so that a later run can tell those of a
# run that was killed (SIGKILL leaves them behind) from those of a run still under way.
STAGE, ASIDE, SCRATCH = ".release.", ".release-old.", "playercmd-release."


def _stray(out):
    """The first entry of out, in name order, that no release writes; None when there is none."""
    for entry in sorted(os.scandir(out), key=lambda entry: entry.name):
        if entry.is_symlink():
            return entry.path + _LINK
        if entry.is_dir():
            if entry.name not in _FOLDERS:
                return entry.path
            for inner in sorted(os.scandir(entry.path), key=lambda inner: inner.name):
                if inner.is_symlink():
                    return inner.path + _LINK
                if not inner.is_file() or inner.name not in _FOLDERS[entry.name]:
                    return inner.path
        elif not entry.is_file() or not (entry.name in _FILES or _ZIP.fullmatch(entry.name)):
            return entry.path
    return None


def _mount_points():
    """Every mount point of this process, bind mounts on the same file system included."""
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
        fields = [line.split(" ") for line in table]
    unescape = lambda path: re.sub(r"\\([0-7]{3})", lambda code: chr(int(code.group(1), 8)), path)  # noqa: E731
    return {unescape(field[4]) for field in fields if len(field) > 4}


def check_replaceable(out):
    """Refuses, touching nothing, an out that is not absent, empty or an earlier release, or that
    could not be put in place: a control character in its name, a name on its path too long for
    the file system, a mount point, a parent that is no folder or cannot be written."""
    name = os.path.basename(os.path.normpath(out))
    if any(ord(character) < 0x20 or 0x7F <= ord(character) < 0xA0 for character in name):
        raise ReleaseError(f"{out!r} holds a line break or another control character; nothing was touched")
    existing = os.path.dirname(os.path.abspath(out))
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise ReleaseError(f"{out} would be under {existing}, which is no folder; nothing was touched")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise ReleaseError(f"cannot write in {existing}, where {out} would be made; nothing was touched")
    for part in os.path.abspath(out).split(os.sep):
        if len(os.fsencode(part)) > os.pathconf(existing, "PC_NAME_MAX"):
            raise ReleaseError(f"the name {part} is longer than its file system allows; nothing was touched")
    if os.path.isdir(out) and (os.path.ismount(out) or os.path.realpath(out) in _mount_points()):
        raise ReleaseError(f"{out} is a mount point, which cannot be swapped for another folder; nothing was touched")
    if os.path.islink(out):
        raise ReleaseError(f"{out} is a symbolic link; nothing was touched")
    if not os.path.lexists(out):
        return
    if not os.path.isdir(out):
        raise ReleaseError(f"{out} is not a folder; nothing was touched")
    stray = _stray(out)
    if stray:
        raise ReleaseError(f"{out} holds {stray}, which no release writes, so it is no earlier release; "
                           "nothing was touched")


def make_folder(prefix, folder):
    return tempfile.mkdtemp(prefix=f"{prefix}{os.getpid()}.", dir=folder)


def _make_folders(folder):
    """folder and whatever is missing above it, readable by all whatever the umask, each on the
    disk as soon as it is made."""
    if os.path.isdir(folder):
        return
    _make_folders(os.path.dirname(folder))
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    _sync(os.path.dirname(folder))


def make_stage(out):
    """An empty folder beside out, on the same file system, for the new release."""
    _make_folders(os.path.dirname(out))
    return make_folder(STAGE, os.path.dirname(out))


def _remove(path, remover=os.unlink):
    """Removes path by its name: a file, or with os.rmdir an empty folder; anything else is left."""
    try:
        if not os.path.islink(path):
            remover(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        if error.errno not in (errno.EISDIR, errno.ENOTDIR, errno.ENOTEMPTY, errno.EEXIST, errno.EPERM):
            raise


def remove_release(folder):
    """Removes the files that a release writes in folder, by their names, and then its folders
    with rmdir; in a folder that a run moved aside, the earlier release that it holds. None once
    folder is gone; else folder, with what it still holds or why it could not be removed."""
    if not folder or not os.path.lexists(folder):
        return None
    try:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.basename(folder).startswith(ASIDE):
                left = os.path.isdir(path) and not os.path.islink(path) and remove_release(path)
                if left:
                    return left
            elif name in _FOLDERS:
                for inner in _FOLDERS[name]:
                    _remove(os.path.join(path, inner))
                _remove(path, os.rmdir)
            elif name in _FILES or _ZIP.fullmatch(name):
                _remove(path)
        os.rmdir(folder)
        return None
    except OSError as error:
        if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
            return f"{folder} ({error.strerror})"
        return f"{folder} (which holds {', '.join(sorted(os.listdir(folder)))})"


def _sync(path):
    """Writes path (a file or a folder's entries) through to the disk."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _sync_tree(folder):
    for inside, _, files in os.walk(folder):
        for name in files:
            _sync(os.path.join(inside, name))
        _sync(inside)


def _exchange(stage, out):
    """Swaps the two folders in one step; False where the file system cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    if not hasattr(libc, "renameat2"):
        return False
    if libc.renameat2(_AT_FDCWD, os.fsencode(stage), _AT_FDCWD, os.fsencode(out), _RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(code, os.strerror(code), out)


def _written_meanwhile(earlier, out):
    """What was written into out after the last look, named as it was there; None if nothing."""
    stray = _stray(earlier)
    return stray and os.path.join(out, os.path.relpath(stray.removesuffix(_LINK), earlier))


def _swap(stage, out):
    """The new release takes out's place in one step, or, where the file system has no such
    step, the earlier one moves aside and the new one in. Until the new one is in place, a
    failure, or something written into out meanwhile, leaves the earlier release there and is a
    ReleaseError. Returns the folder that then holds the earlier release, and why it is kept."""
    parent, name = os.path.split(os.path.abspath(out))
    if not os.path.lexists(out):
        os.rename(stage, out)
        return None, None
    if _exchange(stage, out):
        found = _written_meanwhile(stage, out)
        if not found:
            return stage, None
        found = f"{found} was written into {out} while the release was made"
        try:
            _exchange(stage, out)
        except OSError as error:
            return stage, f"{found}, and could not go back with it ({error.strerror})"
        raise ReleaseError(f"{found}; {out} is back as it was, with it, and the new release was not put in place")
    # A note written into out from here on goes with the earlier release aside, and stays.
    aside = make_folder(ASIDE, parent)
    earlier = os.path.join(aside, name)
    try:
        os.rename(out, earlier)
    except OSError:
        os.rmdir(aside)
        raise
    try:
        os.rename(stage, out)
        return aside, None
    except OSError as error:
        why = f"cannot put the release in place at {out} ({error.strerror})"
    try:
        os.rename(earlier, out)
    except OSError as error:
        raise ReleaseError(f"{why}, and the earlier release could not go back ({error.strerror}): it is at {earlier}")
    os.rmdir(aside)
    raise ReleaseError(f"{why}; the earlier one is back")


def put_in_place(stage, out):
    """The new release takes out's place, written through to the disk first. Before the swap a
    failure leaves the earlier release as it was and is a ReleaseError. The swap is the point of
    no return: from it on the release is made, interrupts are let go, and this returns why the
    earlier release is kept, and where, or what is left of it once removed. It is removed only
    once the new one is on the disk."""
    with signals_held():
        check_replaceable(out)  # once more: something may have been put there meanwhile
        try:
            _sync_tree(stage)
        except OSError as error:
            raise ReleaseError(f"cannot write the release through to the disk: {error.strerror}") from None
        for signal_number in SIGNALS:
            signal.signal(signal_number, signal.SIG_IGN)
        try:
            earlier, kept = _swap(stage, out)
        except OSError as error:
            raise ReleaseError(f"cannot put the release in place at {out}: {error.strerror}") from None
    try:
        _sync(os.path.dirname(os.path.abspath(out)))
    except OSError as error:
        kept = kept or f"the new release may not be on the disk yet ({error.strerror})"
    if kept and earlier and os.path.basename(earlier).startswith(ASIDE):
        earlier = os.path.join(earlier, os.path.basename(os.path.abspath(out)))
    if kept:
        return kept + (f", so the earlier release is kept at {earlier}" if earlier else ""), None
    return None, remove_release(earlier)


def placed_line(out, kept, left):
    """The one line that the run says once the new release is in place, if it has anything to
    say: what it kept and why, and the folders that it could not remove."""
    said = ([kept] if kept else []) + ([f"left over: {', '.join(left)}"] if left else [])
    return f"the release is in place at {out}; {'; '.join(said)}" if said else None
