#!/usr/bin/python3
"""contents.py SOURCE BUILD VERSION: what an unsigned release holds, read entry by entry. The
zip holds the exe, README.md, LICENSE and CHANGELOG.md in that order, each readable by all,
dated from the release commit, the text files with Windows line endings and otherwise equal to
the files; SHA256SUMS lists exactly the zip and the exe; BUILDINFO names the commit, the exe
and every part of the toolchain with the version installed. Run from another folder with
relative paths and under umask 077, the release lands where the caller meant, readable by
all; SOURCE_DATE_EPOCH dates it instead, and the same inputs give the same bytes."""

import hashlib
import os
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, report  # noqa: E402  (shared with the other checks)

SUCCESS = "the zip, SHA256SUMS and BUILDINFO hold exactly what they say, readable by all, dated by the commit"
TEXTS = ["README.md", "LICENSE", "CHANGELOG.md"]
# Every part of the toolchain that shapes the exe's bytes, as BUILDINFO names it.
PARTS = ["compiler", "compiler proper", "compiler runtime (libgcc)", "assembler",
         "Windows headers and import libraries", "resource compiler (windres)", "linker (lld)", "CMake"]


def git(source, *arguments):
    return subprocess.run(["git", "-C", source, *arguments], check=True, capture_output=True, text=True).stdout


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as data:
        return data.read()


def release(source, build, out, cwd, environment=None):
    """scripts/release from cwd, with --from and --out relative to it, under umask 077. The build
    is reached through a link in cwd, so that its path means nothing from anywhere else."""
    link = os.path.join(cwd, "the-build")
    if not os.path.lexists(link):
        os.symlink(build, link)
    command = ["sh", "-c", 'umask 077 && exec "$0" "$@"', os.path.join(source, "scripts", "release"),
               "--from", "the-build", "--out", os.path.relpath(out, cwd)]
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, **(environment or {})))
    check(done.returncode == 0, f"scripts/release --from the-build --out {command[-1]} from {cwd}: {done.stderr.strip()}")


def check_modes(out):
    for folder, folders, files in os.walk(out):
        mode = stat.S_IMODE(os.stat(folder).st_mode)
        check(mode == 0o755, f"{folder} has mode {mode:o}, not 755")
        for name in files:
            mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
            check(mode == 0o644, f"{os.path.join(folder, name)} has mode {mode:o}, not 644")


def zip_date(epoch):
    return time.gmtime(epoch // 2 * 2)[:6]


def check_zip(source, build, out, version, epoch):
    archive = os.path.join(out, f"playercmd-{version}-win32.zip")
    with zipfile.ZipFile(archive) as zipped:
        entries = zipped.infolist()
        names = [entry.filename for entry in entries]
        check(names == ["playercmd.exe", *TEXTS], f"zip entries {names}, not the exe, {', '.join(TEXTS)}")
        for entry in entries:
            check(entry.date_time == zip_date(epoch),
                  f"{entry.filename} is dated {entry.date_time}, not {zip_date(epoch)} (UTC, from {epoch})")
            check(entry.external_attr >> 16 == 0o644, f"{entry.filename} has mode {entry.external_attr >> 16:o}, not 644")
        contents = {entry.filename: zipped.read(entry) for entry in entries}
    check(contents.get("playercmd.exe") == read(os.path.join(build, "playercmd.exe")), "the zipped exe is not the build's")
    check(contents.get("playercmd.exe") == read(os.path.join(out, "playercmd.exe")), "the zipped exe is not dist's")
    for name in TEXTS:
        text = contents.get(name, b"")
        check(text.count(b"\n") > 0 and text.count(b"\n") == text.count(b"\r\n"),
              f"{name} in the zip has a line without CRLF")
        check(text.replace(b"\r\n", b"\n") == read(os.path.join(source, name)), f"{name} in the zip is not the file")

    sums = read(os.path.join(out, "SHA256SUMS")).decode().splitlines()
    want = [f"{sha256(read(archive))}  {os.path.basename(archive)}",
            f"{sha256(read(os.path.join(out, 'playercmd.exe')))}  playercmd.exe"]
    check(sums == want, f"SHA256SUMS is {sums}, not exactly {want}")


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True).stdout


def check_buildinfo(source, build, out):
    lines = read(os.path.join(out, "BUILDINFO")).decode().splitlines()
    fields = dict(line.split(": ", 1) for line in lines if ": " in line)
    check(fields.get("source commit") == git(source, "rev-parse", "HEAD").strip(), f"source commit {fields.get('source commit')}")
    tree = "clean" if not git(source, "status", "--porcelain").strip() else "modified"
    check(fields.get("source tree") == tree, f"source tree {fields.get('source tree')}, not {tree}")
    exe = sha256(read(os.path.join(build, "playercmd.exe")))
    check(fields.get("playercmd.exe SHA-256 as built, unsigned") == exe, "BUILDINFO names another exe")
    for part in PARTS:
        package, _, version = fields.get(part, "").partition(" ")
        check(package and version == installed_version(package),
              f"BUILDINFO's {part} is {fields.get(part)!r}; installed is {package} {installed_version(package)!r}")


def main():
    source, build, version = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(elsewhere)
        first = os.path.join(elsewhere, "rel")
        release(source, build, first, elsewhere)
        check(os.path.isdir(first), "relative --out did not land in the caller's folder")
        if not os.path.isdir(first):
            return report(SUCCESS)
        check_modes(first)
        check_zip(source, build, first, version, int(git(source, "log", "-1", "--format=%ct")))
        check_buildinfo(source, build, first)

        # SOURCE_DATE_EPOCH dates the entries, and two releases of it are the same bytes, in
        # another time zone too.
        dated, again = os.path.join(work, "dated"), os.path.join(work, "again")
        release(source, build, dated, work, {"SOURCE_DATE_EPOCH": "1700000001"})
        release(source, build, again, work, {"SOURCE_DATE_EPOCH": "1700000001", "TZ": "Pacific/Kiritimati"})
        check_zip(source, build, dated, version, 1700000001)
        zip_name = f"playercmd-{version}-win32.zip"
        check(read(os.path.join(dated, zip_name)) == read(os.path.join(again, zip_name)), "two releases differ")
    return report(SUCCESS)


if __name__ == "__main__":
    sys.exit(main())
