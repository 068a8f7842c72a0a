"""The output folder: replaced only when it holds nothing but what a release writes, and then
in one step, so that at every moment it holds either the earlier release or the new one."""

import ctypes
import errno
import os
import re
import shutil
import signal
import tempfile
from contextlib import contextmanager

from .errors import ReleaseError
from .manifests import WINGET_FILES

_ZIP = re.compile(r"playercmd-[0-9A-Za-z.+-]+-win32\.zip")
_FILES = {"playercmd.exe", "SHA256SUMS", "BUILDINFO", "README.txt", "LICENSE.txt", "CHANGELOG.txt"}
_FOLDERS = {
    "winget": set(WINGET_FILES),
    "scoop": {"playercmd.json"},
    "bucket": {"playercmd.json"},
}
# A closed terminal (SIGHUP) ends a release as Ctrl-C and SIGTERM do.
SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
_AT_FDCWD = -100
_RENAME_EXCHANGE = 2


_LINK = " (a symbolic link)"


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


def check_replaceable(out):
    """Refuses an out that is not absent, empty or an earlier release, touching nothing; and one
    that the release could not put in place: a name with a control character or too long for
    its file system, a mount point, or a parent that is no folder or cannot be written."""
    name = os.path.basename(os.path.normpath(out))
    if any(ord(character) < 0x20 or 0x7F <= ord(character) < 0xA0 for character in name):
        raise ReleaseError(f"{out!r} holds a line break or another control character; nothing was touched")
    parent = os.path.dirname(os.path.abspath(out))
    existing = parent
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise ReleaseError(f"{out} would be under {existing}, which is no folder; nothing was touched")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise ReleaseError(f"cannot write in {existing}, where {out} would be made; nothing was touched")
    if len(os.fsencode(name)) > os.pathconf(existing, "PC_NAME_MAX"):
        raise ReleaseError(f"the name {name} is longer than its file system allows; nothing was touched")
    if os.path.isdir(out) and os.path.ismount(out):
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


@contextmanager
def signals_held():
    """Holds SIGINT, SIGTERM and SIGHUP back until the block ends, so that no step in it is cut
    short."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


# The folders that a run makes carry its process id, so that a later run can tell those of a
# run that was killed (SIGKILL leaves them behind) from those of a run still under way.
STAGE, ASIDE, SCRATCH = ".release.", ".release-old.", "playercmd-release."


def make_folder(prefix, folder):
    return tempfile.mkdtemp(prefix=f"{prefix}{os.getpid()}.", dir=folder)


def make_stage(out):
    """An empty folder beside out, on the same file system, for the new release."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    return make_folder(STAGE, os.path.dirname(out))


def _of_a_killed_run(folder, name, prefix):
    """The path when name is a folder that prefix marks and whose run has ended; else None."""
    found = re.fullmatch(re.escape(prefix) + r"([0-9]+)\.[A-Za-z0-9_]+", name)
    path = os.path.join(folder, name)
    if not found or not os.path.isdir(path) or os.path.islink(path):
        return None
    try:
        os.kill(int(found.group(1)), 0)
    except ProcessLookupError:
        return path
    except (PermissionError, OverflowError):
        pass
    return None


def recover(out, scratch_folder):
    """What killed runs left: an earlier release moved aside and never moved back (with out
    gone) is put back; a staging folder that holds nothing but a release, an empty aside and a
    scratch folder are removed; anything else is named and left alone. Returns a line for each."""
    said = []
    kept = "{} was left by a run that was killed and holds more than a release; it is left alone"
    parent = os.path.dirname(os.path.abspath(out))
    names = sorted(os.listdir(parent)) if os.path.isdir(parent) else []
    for name in names:
        aside = _of_a_killed_run(parent, name, ASIDE)
        if aside:
            earlier = os.path.join(aside, "release")
            if os.listdir(aside) == ["release"] and not os.path.lexists(out) and not _stray(earlier):
                os.rename(earlier, out)
                os.rmdir(aside)
                said.append(f"the earlier release, left in {aside} by a run that was killed, is back at {out}")
            elif not os.listdir(aside):
                os.rmdir(aside)
            else:
                said.append(kept.format(aside))
        stage = _of_a_killed_run(parent, name, STAGE)
        if stage:
            if _stray(stage):
                said.append(kept.format(stage))
            else:
                shutil.rmtree(stage)
    if os.path.isdir(scratch_folder):
        for name in sorted(os.listdir(scratch_folder)):
            scratch = _of_a_killed_run(scratch_folder, name, SCRATCH)
            if scratch:
                shutil.rmtree(scratch)
    return said


def remove(path):
    if path and os.path.lexists(path):
        shutil.rmtree(path)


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
    """What was written into out after the last look and is now in earlier, named as it was
    under out; None when earlier holds only a release."""
    stray = _stray(earlier)
    return stray and os.path.join(out, os.path.relpath(stray.removesuffix(_LINK), earlier))


def _late_write(found, out):
    return ReleaseError(f"{found} was written into {out} while the release was made; {out} is back as it was, "
                        "with it, and the new release was not put in place")


def _move_aside_and_in(stage, out):
    """Where no swap is to be had: the earlier release moves aside, the new one in, and the
    earlier one comes back if the new one cannot take its place, or if something was written
    into it meanwhile. Returns the folder that holds the earlier release, to be removed."""
    aside = make_folder(ASIDE, os.path.dirname(out))
    earlier = os.path.join(aside, "release")
    os.rename(out, earlier)
    try:
        os.rename(stage, out)
    except OSError as error:
        os.rename(earlier, out)
        os.rmdir(aside)
        raise ReleaseError(f"cannot put the release in place at {out} ({error.strerror}); the earlier one is back")
    found = _written_meanwhile(earlier, out)
    if found:
        os.rename(out, stage)
        os.rename(earlier, out)
        os.rmdir(aside)
        raise _late_write(found, out)
    return aside


def put_in_place(stage, out):
    """The new release takes out's place, written through to the disk first. Returns the folder
    that now holds the earlier release, for the caller to remove, or None. Something written
    into out after the last look sends the earlier release back, with it, and is refused. From
    the swap on an interrupt is let go, since nothing is left to undo."""
    parent = os.path.dirname(os.path.abspath(out))
    with signals_held():
        check_replaceable(out)  # once more: something may have been put there meanwhile
        try:
            _sync_tree(stage)
        except OSError as error:
            raise ReleaseError(f"cannot write the release through to the disk: {error.strerror}") from None
        for signal_number in SIGNALS:
            signal.signal(signal_number, signal.SIG_IGN)
        try:
            if not os.path.lexists(out):
                os.rename(stage, out)
                left = None
            elif _exchange(stage, out):
                found = _written_meanwhile(stage, out)
                if found:
                    _exchange(stage, out)
                    raise _late_write(found, out)
                left = stage
            else:
                left = _move_aside_and_in(stage, out)
            _sync(parent)
            return left
        except OSError as error:
            raise ReleaseError(f"cannot put the release in place at {out}: {error.strerror}") from None
