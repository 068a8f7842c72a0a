"""What the release is made of, read once as it starts, and its date; DEVELOPING.md, "The
release", tells what is read and what is refused."""

import calendar
import os
import re
import shlex
import stat
from dataclasses import dataclass, field
from pathlib import Path

from .children import run
from .errors import ReleaseError

# A zip entry's date holds the years 1980 to 2107.
ZIP_EARLIEST = calendar.timegm((1980, 1, 1, 0, 0, 0))
ZIP_PAST_LAST = calendar.timegm((2108, 1, 1, 0, 0, 0))
_GIT = ("git", "--no-replace-objects", "-c", "core.useReplaceRefs=false")


# What a tree holds beside its source: builds, a checkout's own folder, earlier releases.
_NOT_SOURCE = re.compile(r"build|dist|\.git|\.playercmd-release-unfinished\..*")


@dataclass
class Source:
    root: Path
    commit: str | None  # None where the tree is no checkout of its own
    epoch: int  # SOURCE_DATE_EPOCH: the commit's time unless the environment gives one
    epoch_from: str
    files: dict = field(default_factory=dict)  # name: (executable, bytes)
    # The time of the zip's entries: the epoch, moved up to the earliest that a zip can hold.
    zip_time = property(lambda self: max(self.epoch, ZIP_EARLIEST))

    def git(self, *arguments, what=None, **options):
        return run([*_GIT, "-C", str(self.root), *arguments], what, **options)

    def read(self, name):
        """A file of the release's source as bytes."""
        if name not in self.files:
            raise ReleaseError(f"the {'commit' if self.commit else 'tree'} has no {name}")
        return self.files[name][1]

    def export(self, folder):
        """The source's files, put into folder for a build from nothing."""
        for name, (executable, data) in self.files.items():
            path = folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            path.chmod(0o755 if executable else 0o644)
        return folder


def _refused(where, name, kind):
    raise ReleaseError(f"the {where} holds {name}, {kind}, which a release cannot build from")


def _commit_files(source):
    listed = source.git("ls-tree", "-r", "-z", "--full-tree", source.commit, what="listing the commit")
    entries = [entry.split(" ", 2) + [name] for entry, _, name in
               (line.partition("\t") for line in listed.split("\0") if line)]
    for mode, kind, _, name in entries:
        if kind != "blob" or mode == "120000":
            _refused("commit", name, "a symbolic link" if kind == "blob" else f"a {kind}")
    blobs = "".join(f"{object_id}\n" for _, _, object_id, _ in entries)
    stored = source.git("cat-file", "--batch", what="reading the commit's files", input=blobs.encode(), text=False)
    for mode, _, _, name in entries:
        header, _, stored = stored.partition(b"\n")
        size = int(header.split()[2])
        source.files[name], stored = (mode == "100755", stored[:size]), stored[size + 1:]


def _tree_files(source, folder="."):
    for entry in sorted(os.scandir(source.root / folder), key=lambda entry: entry.name):
        name = os.path.normpath(os.path.join(folder, entry.name))
        found = entry.stat(follow_symlinks=False)
        if folder == "." and _NOT_SOURCE.fullmatch(entry.name):
            continue
        if stat.S_ISLNK(found.st_mode):
            _refused("tree", name, "a symbolic link")
        elif stat.S_ISDIR(found.st_mode):
            _tree_files(source, name)
        elif not stat.S_ISREG(found.st_mode):
            _refused("tree", name, "no file or folder")
        else:
            source.files[name] = (bool(found.st_mode & stat.S_IXUSR), Path(entry.path).read_bytes())


def version_of(text, where="CMakeLists.txt"):
    """The version that CMakeLists.txt's text gives the project: the one place it is written."""
    found = re.search(r"^project\(playercmd VERSION ([0-9]+\.[0-9]+\.[0-9]+)", text, re.M)
    if not found:
        raise ReleaseError(f"{where} names no version in project(playercmd VERSION ...)")
    return found.group(1)


def _own_checkout(source):
    """True when git knows the source's root as the top of a repository. A tree unpacked
    somewhere inside another repository is not that repository's, and takes nothing from it."""
    root = source.root
    top = source.git("rev-parse", "--show-toplevel")
    if "dubious ownership" in top.stderr:
        # Trusting it here would let its owner's git settings run programs as this user.
        raise ReleaseError(f"{root} is a git checkout owned by another user, which git will not read for this "
                           f"one; if it is to be trusted: git config --global --add safe.directory {shlex.quote(str(root))}")
    return top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(root)


def _epoch(environ, commit_time):
    given = environ.get("SOURCE_DATE_EPOCH", "")
    if given:
        if not re.fullmatch(r"[0-9]+", given):
            raise ReleaseError(f"SOURCE_DATE_EPOCH '{given}' is no count of seconds")
        epoch, origin = int(given), "SOURCE_DATE_EPOCH"
    elif commit_time is not None:
        epoch, origin = commit_time, "the commit's time"
    else:
        raise ReleaseError("no git checkout to date the release from: set SOURCE_DATE_EPOCH")
    if epoch >= ZIP_PAST_LAST:
        raise ReleaseError(f"SOURCE_DATE_EPOCH {epoch} is in 2108 or later, which no zip entry can hold")
    return epoch, origin


def read_source(root, environ):
    """The source of root's release, every file of it read."""
    source, commit_time = Source(root, None, 0, ""), None
    if _own_checkout(source):
        source.commit, commit_time = source.git("log", "-1", "--format=%H %ct", "HEAD", what="reading the commit").split()
        _commit_files(source)
    else:
        _tree_files(source)
    source.epoch, source.epoch_from = _epoch(environ, commit_time and int(commit_time))
    return source

