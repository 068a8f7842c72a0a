#!/usr/bin/python3
"""release_files.py: the files of a release that scripts/release writes with Python's help.

release_files.py zip ZIP EPOCH EXE TEXT...
    The zip: EXE, then each TEXT with Windows line endings (Notepad before Windows 10 1809
    shows LF-only text as one line), in that order, every entry dated EPOCH (seconds, UTC) and
    readable by all. Nothing of the host goes in, so the same inputs give the same bytes.
release_files.py buildinfo BUILDINFO BUILD EXE COMMIT TREE
    What it takes to make the same exe again: the source commit and whether the tree was
    clean, the SHA-256 of EXE as built (before any signature), and the Debian package and
    version of each part of the toolchain that BUILD was made with and that shapes the bytes.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

def with_crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def write_zip(archive, epoch, exe, *texts):
    # A zip time has a resolution of 2 seconds and no time zone: UTC, rounded down.
    date_time = time.gmtime(int(epoch) // 2 * 2)[:6]
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for path in (exe, *texts):
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            with open(path, "rb") as source:
                data = source.read()
            out.writestr(entry, data if path == exe else with_crlf(data))


def package_of(path):
    """The Debian package that installed path, and its version."""
    owner = subprocess.run(["dpkg", "-S", os.path.realpath(shutil.which(path) or path)], check=True,
                           capture_output=True, text=True)
    package = owner.stdout.split(":", 1)[0].strip()
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True, capture_output=True,
                             text=True).stdout
    return package, version


def write_buildinfo(path, build, exe, commit, tree):
    # The build names each part of its toolchain by a file of it, a part a line.
    with open(os.path.join(build, "TOOLCHAIN"), encoding="utf-8") as toolchain:
        parts = [line.rstrip("\n").split("\t") for line in toolchain if line.strip()]
    lines = [
        f"source commit: {commit}",
        f"source tree: {tree}",
        f"playercmd.exe SHA-256 as built, unsigned: {hashlib.sha256(open(exe, 'rb').read()).hexdigest()}",
        "toolchain, as Debian packages (part: package version):",
    ]
    for part, tool in parts:
        package, version = package_of(tool)
        lines.append(f"{part}: {package} {version}")
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    command, *arguments = sys.argv[1:]
    writers = {"zip": write_zip, "buildinfo": write_buildinfo}
    try:
        writers[command](*arguments)
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        # The release's own words for a failure: one line.
        detail = error.stderr.strip() if isinstance(error, subprocess.CalledProcessError) and error.stderr else error
        sys.exit(f"release: writing the {command} failed: {detail}")


if __name__ == "__main__":
    main()
