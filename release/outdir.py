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

_ZIP = re.compile(r"playercmd-[0-9A-Za-z.+-]+-win32\.zip")
_FILES = {"playercmd.exe", "SHA256SUMS", "BUILDINFO", "README.txt", "LICENSE.txt", "CHANGELOG.txt"}
_FOLDERS = {
    "winget": {"PlayercmdDevelopers.playercmd.yaml", "PlayercmdDevelopers.playercmd.installer.yaml",
               "PlayercmdDevelopers.playercmd.locale.en-US.yaml"},
    "scoop": {"playercmd.json"},
}
_SIGNALS = {signal.SIGINT, signal.SIGTERM}
_AT_FDCWD = -100
_RENAME_EXCHANGE = 2


def _stray(out):
    """The first entry of out, in name order, that no release writes; None when there is none."""
    for entry in sorted(os.scandir(out), key=lambda entry: entry.name):
        if entry.is_symlink():
            return entry.path + " (a symbolic link)"
        if entry.is_dir():
            if entry.name not in _FOLDERS:
                return entry.path
            for inner in sorted(os.scandir(entry.path), key=lambda inner: inner.name):
                if inner.is_symlink():
                    return inner.path + " (a symbolic link)"
                if not inner.is_file() or inner.name not in _FOLDERS[entry.name]:
                    return inner.path
        elif not entry.is_file() or not (entry.name in _FILES or _ZIP.fullmatch(entry.name)):
            return entry.path
    return None


def check_replaceable(out):
    """Refuses an out that is not absent, empty or an earlier release, touching nothing."""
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
    """Holds SIGINT and SIGTERM back until the block ends, so that no step in it is cut short."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, _SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def make_stage(out):
    """An empty folder beside out, on the same file system, for the new release."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    return tempfile.mkdtemp(prefix=".release.", dir=os.path.dirname(out))


def remove(path):
    if path and os.path.lexists(path):
        shutil.rmtree(path)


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


def _move_aside_and_in(stage, out):
    """Where no swap is to be had: the earlier release moves aside, the new one in, and the
    earlier one comes back if the new one cannot take its place."""
    aside = tempfile.mkdtemp(prefix=".release-old.", dir=os.path.dirname(out))
    earlier = os.path.join(aside, "release")
    os.rename(out, earlier)
    try:
        os.rename(stage, out)
    except OSError as error:
        os.rename(earlier, out)
        os.rmdir(aside)
        raise ReleaseError(f"cannot put the release in place at {out} ({error.strerror}); the earlier one is back")
    shutil.rmtree(aside)


def put_in_place(stage, out):
    """The new release takes out's place. From here on the release is done: an interrupt that
    comes during or after the swap is let go, since nothing is left to undo."""
    with signals_held():
        check_replaceable(out)  # once more: something may have been put there meanwhile
        for signal_number in _SIGNALS:
            signal.signal(signal_number, signal.SIG_IGN)
        try:
            if not os.path.lexists(out):
                os.rename(stage, out)
                return
            if not _exchange(stage, out):
                _move_aside_and_in(stage, out)
                return
        except OSError as error:
            raise ReleaseError(f"cannot put the release in place at {out}: {error.strerror}") from None
        try:
            shutil.rmtree(stage)  # the earlier release, now where the new one was made
        except OSError as error:
            raise ReleaseError(f"the release is in place at {out}, but the earlier one could not be removed "
                               f"from {stage}: {error.strerror}") from None
