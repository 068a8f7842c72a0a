"""The output folder: replaced only when it holds nothing but what a release writes, and then
in one step, so that at every moment it holds either the earlier release or the new one. The
release removes only what it wrote: files by their names, and folders with rmdir, which leaves
a folder that holds anything else. Whatever someone else put there survives, whenever they
wrote it, and the folder that holds it is named."""

import ctypes
import errno
import os
import re
import shlex
import shutil
import signal
import stat
import tempfile
from contextlib import contextmanager

from .errors import ReleaseError
from .manifests import WINGET_FILES

_ZIP = re.compile(r"playercmd-[0-9A-Za-z.+-]+-win32\.zip")
_FILES = {"playercmd.exe", "SHA256SUMS", "BUILDINFO", "README.txt", "LICENSE.txt", "CHANGELOG.txt"}
_FOLDERS = {"winget": set(WINGET_FILES), "scoop": {"playercmd.json"}, "bucket": {"playercmd.json"}}
# A closed terminal (SIGHUP) ends a release as Ctrl-C and SIGTERM do.
SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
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
    """Refuses an out that is not absent, empty or an earlier release, touching nothing; and one
    that the release could not put in place: a name with a control character, a folder name on
    the way too long for its file system, a mount point, or a parent that is no folder or cannot
    be written."""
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


@contextmanager
def signals_held():
    """Holds SIGINT, SIGTERM and SIGHUP back until the block ends, so that no step in it is cut
    short."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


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


def _unlink(path, remover=os.unlink):
    """Removes path if it is still what the release made there: a file (or, with os.rmdir, an
    empty folder). Anything else is left, for the folder's rmdir to find."""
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
                    _unlink(os.path.join(path, inner))
                _unlink(path, os.rmdir)
            elif name in _FILES or _ZIP.fullmatch(name):
                _unlink(path)
        os.rmdir(folder)
        return None
    except OSError as error:
        if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
            return f"{folder} ({error.strerror})"
        return f"{folder} (which holds {', '.join(sorted(os.listdir(folder)))})"


def remove_scratch(folder):
    """The scratch folder is made by mkdtemp, so that no other user can write into it: what is
    in it is the run's own, removed whole. None once it is gone; else folder and why not."""
    try:
        if folder and os.path.lexists(folder):
            shutil.rmtree(folder)
        return None
    except OSError as error:
        return f"{folder} ({error.strerror})"


def _killed_runs(folder, prefix):
    """The folders in folder that prefix marks and whose run has ended."""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        found = re.fullmatch(re.escape(prefix) + r"([0-9]+)\.[A-Za-z0-9_]+", name)
        path = os.path.join(folder, name)
        if found and stat.S_ISDIR(os.lstat(path).st_mode):
            try:
                os.kill(int(found.group(1)), 0)
            except ProcessLookupError:
                yield path
            except (PermissionError, OverflowError):
                pass


def _left_alone(path, why):
    return f"{path}, left by a release that was killed, {why}, so it is left alone; rm -r -- {shlex.quote(path)} " \
           "removes it"


def recover(out, scratch_folder):
    """What killed runs left: the earlier release of out, moved aside and never moved back while
    out is gone, is put back; every other folder of theirs that is this user's is removed by
    name (the scratch folder whole), and what is left of it, or another user's, is named; the
    earlier release of another folder is left for a release made there. A line for each."""
    said = []
    parent, name = os.path.split(os.path.abspath(out))
    for prefix, folder in ((ASIDE, parent), (STAGE, parent), (SCRATCH, scratch_folder)):
        for path in _killed_runs(folder, prefix):
            owner = os.lstat(path).st_uid
            held = os.listdir(path) if owner == os.getuid() and os.access(path, os.R_OK | os.X_OK) else None
            if held is None:
                said.append(_left_alone(path, f"belongs to the user with id {owner}" if owner != os.getuid()
                                        else "cannot be read"))
            elif prefix == ASIDE and len(held) == 1 and held != [name]:
                said.append(f"{path} holds the earlier release of {os.path.join(parent, held[0])}, left by a "
                            "release that was killed; the next release made there puts it back")
            elif prefix == ASIDE and held == [name] and not os.path.lexists(out):
                os.rename(os.path.join(path, name), out)
                os.rmdir(path)
                said.append(f"the earlier release, left in {path} by a run that was killed, is back at {out}")
            else:
                left = remove_scratch(path) if prefix == SCRATCH else remove_release(path)
                if left:
                    said.append(_left_alone(path, f"holds more than a release or cannot be removed: {left}"))
    return said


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
    return f"{found} was written into {out} while the release was made"


def _swap(stage, out):
    """The swap: the new release takes out's place in one step, or, where the file system has
    no such step, the earlier one moves aside and the new one in. Before the new release is in
    place, a failure, or something written into out meanwhile, leaves the earlier release
    there and is a ReleaseError. Returns the folder that now holds the earlier release, and,
    when it is to be kept, why."""
    parent, name = os.path.split(os.path.abspath(out))
    if not os.path.lexists(out):
        os.rename(stage, out)
        return None, None
    if _exchange(stage, out):
        found = _written_meanwhile(stage, out)
        if not found:
            return stage, None
        try:
            _exchange(stage, out)
        except OSError as error:
            return stage, f"{_late_write(found, out)}, and could not go back with it ({error.strerror})"
        raise ReleaseError(f"{_late_write(found, out)}; {out} is back as it was, with it, and the new release was "
                           "not put in place")
    aside = make_folder(ASIDE, parent)
    earlier = os.path.join(aside, name)
    try:
        os.rename(out, earlier)
    except OSError:
        os.rmdir(aside)
        raise
    found = _written_meanwhile(earlier, out)
    try:
        if not found:
            os.rename(stage, out)
            return aside, None
        why, back = _late_write(found, out), f"{out} is back as it was, with it, and the new release was not put in place"
    except OSError as error:
        why, back = f"cannot put the release in place at {out} ({error.strerror})", "the earlier one is back"
    try:
        os.rename(earlier, out)
    except OSError as error:
        raise ReleaseError(f"{why}, and the earlier release could not go back ({error.strerror}): it is at {earlier}")
    os.rmdir(aside)
    raise ReleaseError(f"{why}; {back}")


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
