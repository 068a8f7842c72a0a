"""What the release's checks share: a project of their own to release (a copy of the tree as
a git repository of one commit, so that the commit builds the exe under test whatever the
state of the real checkout), a way to run its scripts/release, and a snapshot of a folder by
what matters in it: names, kinds, contents and modes, never times."""

import hashlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ["PLAYERCMD_SOURCE"])
BUILD = Path(os.environ["PLAYERCMD_BUILD"])
VERSION = (BUILD / "VERSION").read_text().strip()
ZIP = f"playercmd-{VERSION}-win32.zip"
# The commit's time in the test project: 2026-12-20 09:02:03 UTC, an odd second.
COMMIT_TIME = 1797757323


# How many things at a time a check may do: pytest's workers, the rows of a table run side by
# side. scripts/test -j gives it; by default four workers, and every core for a table.
JOBS = int(os.environ.get("PLAYERCMD_JOBS") or 0)


def pytest_xdist_auto_num_workers(config):
    return JOBS or 4


def git(folder, *arguments, **options):
    return subprocess.run(["git", "-C", str(folder), *arguments], check=True, capture_output=True, text=True,
                          **options).stdout


def tree_files():
    """The tree's own files, as git would commit them now, or all but what builds make."""
    if (SOURCE / ".git").exists():
        listed = git(SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0")
        return [name for name in listed if name and (SOURCE / name).is_file()]
    return [str(path.relative_to(SOURCE)) for path in SOURCE.rglob("*")
            if path.is_file() and path.relative_to(SOURCE).parts[0] not in ("build", "dist", ".git")]


def copy_tree(target):
    """The tree's files in target, with its changelog as a release of this version has it."""
    for name in tree_files():
        (target / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE / name, target / name)
    cut_the_version(target)
    return target


def cut_the_version(folder):
    """Changes that the changelog still lists under Unreleased go under this version's heading,
    as when the version is cut, so that the checks can release the tree whatever it holds."""
    changelog = folder / "CHANGELOG.md"
    text = changelog.read_text(encoding="utf-8")
    unreleased = re.search(r"^## Unreleased\n(.*?)(?=^## )", text, re.M | re.S)
    if unreleased and unreleased.group(1).strip():
        changelog.write_text(text.replace("## Unreleased\n", f"## {VERSION} - 2026-12-20\n", 1), encoding="utf-8")


def commit_all(folder, message="the release under test", when=COMMIT_TIME):
    stamp = f"@{when} +0000"
    environment = dict(os.environ, GIT_AUTHOR_DATE=stamp, GIT_COMMITTER_DATE=stamp, GIT_AUTHOR_NAME="Test",
                       GIT_AUTHOR_EMAIL="test@example.org", GIT_COMMITTER_NAME="Test",
                       GIT_COMMITTER_EMAIL="test@example.org")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", message, env=environment)
    return git(folder, "rev-parse", "HEAD").strip()


def own_project(folder, change=lambda folder: None, message="the release under test"):
    """A git repository of the tree's files in folder, changed by change, at one commit; returns
    the folder and the commit."""
    copy_tree(folder)
    change(folder)
    git(folder, "init", "-q")
    return folder, commit_all(folder, message)


@pytest.fixture(scope="session")
def project(tmp_path_factory):
    """A git repository of the tree's files at one commit."""
    return own_project(tmp_path_factory.mktemp("project"))[0]


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    """A TMPDIR of the test's own, to see that the release leaves nothing there."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


def release(project, *arguments, cwd=None, env=None, prefix=(), from_build=BUILD, timeout=None):
    """project's scripts/release, with the test build's exe unless --from is given or
    from_build is None."""
    if "--from" not in arguments and from_build:
        arguments = ("--from", str(from_build), *arguments)
    environment = dict(os.environ, **(env or {}))
    return subprocess.run([*prefix, str(project / "scripts" / "release"), *arguments], cwd=cwd or project,
                          capture_output=True, text=True, env=environment, timeout=timeout)


def stopped(command, at, change, env=None):
    """command run under strace, stopped (SIGSTOP) at the call that at names ("fsync:when=3"),
    changed by change while it stands, and let go; returns how it ended."""
    log = Path(tempfile.mkdtemp()) / "stop.log"
    running = subprocess.Popen(["strace", "-o", str(log), "-e", f"trace={at.split(':')[0]}", "-e",
                                f"inject={at.replace(':', ':signal=SIGSTOP:', 1)}",
                                *command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        for _ in range(60000):
            if running.poll() is not None or log.exists() and "--- stopped by SIGSTOP ---" in log.read_text():
                break
            time.sleep(0.01)
        assert running.poll() is None, running.communicate()
        change()
        traced = int(re.search(r"^(\d+)", Path(f"/proc/{running.pid}/task/{running.pid}/children").read_text()).group(1))
        os.kill(traced, signal.SIGCONT)
        stdout, stderr = running.communicate(timeout=300)
    finally:
        running.kill()
        shutil.rmtree(log.parent)
    return subprocess.CompletedProcess(running.args, running.returncode, stdout, stderr)


def snapshot(folder):
    """Every entry below folder: its kind, mode and content (or link target)."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        mode = path.lstat().st_mode
        if stat.S_ISLNK(mode):
            what = "link " + os.readlink(path)
        elif stat.S_ISDIR(mode):
            what = "folder"
        elif not stat.S_ISREG(mode):
            what = "special file"  # a FIFO would hold a reader forever
        else:
            what = hashlib.sha256(path.read_bytes()).hexdigest()
        found[str(path.relative_to(folder))] = (stat.S_IMODE(mode), what)
    return found


def can_mount(folder):
    """Whether a file system can be mounted on folder in a mount namespace of the test's own:
    root can, unless a container (such as GitHub's debian:12 job) or a chroot withholds it."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "--mount", "mount", "-t", "tmpfs", "tmpfs", str(folder)], capture_output=True)
    return probe.returncode == 0


def one_line(done):
    lines = done.stderr.splitlines()
    assert len(lines) == 1, f"not one line: {done.stderr!r}"
    return lines[0]


sys.path.insert(0, str(SOURCE))
