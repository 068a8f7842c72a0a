"""What the release is made of: the project's own checkout at one commit, or, where the tree
is no checkout of its own, the files as they stand. It also settles the release's date."""

import calendar
import os
import re
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .errors import ReleaseError, run

# A zip entry's date holds the years 1980 to 2107.
ZIP_EARLIEST = calendar.timegm((1980, 1, 1, 0, 0, 0))
ZIP_PAST_LAST = calendar.timegm((2108, 1, 1, 0, 0, 0))


@dataclass
class Source:
    root: Path
    commit: str | None  # None where the tree is no checkout of its own
    tree: str  # "clean", "modified", or "unknown" without a checkout
    epoch: int  # SOURCE_DATE_EPOCH: the commit's time unless the environment gives one
    epoch_from: str

    def read(self, name):
        """A file of the release's source as bytes: the commit's, or the tree's."""
        if self.commit:
            return run(["git", "-C", str(self.root), "show", f"{self.commit}:{name}"], f"reading {name} of the commit",
                       text=False)
        return (self.root / name).read_bytes()

    def export(self, folder):
        """The source's files, put into folder for a build from nothing."""
        if self.commit:
            archive = folder.parent / "source.tar"
            run(["git", "-C", str(self.root), "archive", "--format=tar", "-o", str(archive), self.commit],
                "exporting the commit")
            folder.mkdir()
            run(["tar", "-xf", str(archive), "-C", str(folder)], "unpacking the commit")
            archive.unlink()
            return folder
        return self.root


def version_of(root, text=None):
    """The version that CMakeLists.txt gives the project (root's, or text): the one place it is
    written."""
    text = (root / "CMakeLists.txt").read_text(encoding="utf-8") if text is None else text
    found = re.search(r"^project\(playercmd VERSION ([0-9]+\.[0-9]+\.[0-9]+)", text, re.M)
    if not found:
        raise ReleaseError(f"{root / 'CMakeLists.txt'} names no version in project(playercmd VERSION ...)")
    return found.group(1)


def _sections(changelog):
    """Each "## " section's heading and text, the newest first."""
    return [(heading.strip(), text) for heading, text in re.findall(r"^## ([^\n]*)\n(.*?)(?=^## |\Z)", changelog,
                                                                  re.M | re.S)]


def lists_unreleased(changelog):
    sections = _sections(changelog)
    return bool(sections) and sections[0][0] == "Unreleased" and bool(sections[0][1].strip())


def unreleased(changelog, version):
    """Why the changelog does not describe version as made, or None: changes listed under
    Unreleased would ship under a number that is already taken, and so would a version whose
    section is not the newest."""
    if lists_unreleased(changelog):
        return f"CHANGELOG.md lists changes under Unreleased, which would ship as {version}"
    sections = _sections(changelog)
    if sections and sections[0][0] == "Unreleased":  # with nothing under it
        sections = sections[1:]
    newest = sections[0][0] if sections else "none"
    if not re.fullmatch(rf"{re.escape(version)}( .*)?", newest):
        return f"the newest section of CHANGELOG.md is '{newest}', not {version}"
    return None


def _own_checkout(root):
    """True when git knows root as the top of a repository. A tree unpacked somewhere inside
    another repository is not that repository's, and takes nothing from it."""
    try:
        top = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    except OSError:
        return False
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
    if not _own_checkout(root):
        epoch, origin = _epoch(environ, None)
        return Source(root, None, "unknown", epoch, origin)
    git = ["git", "-C", str(root)]
    commit = run([*git, "rev-parse", "HEAD"], "reading the commit").strip()
    modified = run([*git, "status", "--porcelain"], "reading the tree's state").strip()
    commit_time = int(run([*git, "log", "-1", "--format=%ct", commit], "reading the commit's time"))
    epoch, origin = _epoch(environ, commit_time)
    return Source(root, commit, "modified" if modified else "clean", epoch, origin)


def zip_epoch(epoch):
    """The time that the zip's entries carry, and whether the epoch had to be moved up to the
    earliest date a zip can hold."""
    return max(epoch, ZIP_EARLIEST), epoch < ZIP_EARLIEST
