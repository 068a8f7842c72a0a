"""BUILDINFO and the proof behind it: the release's source built afresh, in a folder of its own
from nothing, must give the very exe that is shipped; BUILDINFO names, in "part: value" lines
after what a Debian .buildinfo records, the source, the build command, the date, the exe's
SHA-256 as built and as shipped, and the Debian package of each file that shaped the bytes."""

import os
import platform
import re
import sys
import time
import zlib
from collections import namedtuple
from pathlib import Path

from .children import VARIABLES, run
from .errors import ReleaseError

# What anyone runs in a checkout of the commit to build the same exe.
BUILD_COMMAND = "cmake --preset win32 && cmake --build --preset win32 --target playercmd"
# The object libraries of playercmd.exe, whose compiler dependency files name every header read.
_PROGRAM_OBJECTS = ("playercmd_core", "playercmd_windows", "playercmd_heap")
# exe; parts: (part, file) for each part of the toolchain, as the build names them; headers:
# every header from outside the source that the program's sources read.
FreshBuild = namedtuple("FreshBuild", "exe parts headers")


def build_afresh(source, scratch):
    src = source.export(scratch / "source")
    build = scratch / "build"
    what = f"building commit {source.commit} afresh" if source.commit else "building the tree afresh"
    run(["cmake", "-S", str(src), "--preset", "win32", "-B", str(build)], what)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")  # the caller's bound, as CMake's own builds take it
    run(["cmake", "--build", str(build), "--target", "playercmd", "--parallel",
         jobs if jobs.isdigit() and int(jobs) > 0 else str(os.cpu_count() or 1)], what)
    listed = (build / "TOOLCHAIN").read_text(encoding="utf-8").splitlines()
    parts = [tuple(line.split("\t")) for line in listed if line.strip()]
    return FreshBuild(build / "playercmd.exe", parts, _headers(build, src))


def _headers(build, src):
    headers = set()
    for name in _PROGRAM_OBJECTS:
        for depfile in (build / "CMakeFiles" / f"{name}.dir").rglob("*.obj.d"):
            for word in _depfile_words(depfile.read_text(encoding="utf-8"))[1:]:
                path = os.path.realpath(build / word)
                if not path.startswith(os.path.realpath(src) + os.sep):
                    headers.add(path)
    return sorted(headers)


def _depfile_words(text):
    """The words of a make rule as the compiler writes it: a backslash before a line end joins
    the lines, and one before a blank keeps it in the word."""
    words = re.split(r"(?<!\\)\s+", text.replace("\\\n", " ").strip())
    return [word.replace("\\ ", " ").replace("$$", "$") for word in words if word]


def _owners(paths):
    """The Debian package that installed each file. dpkg names a file by the path it was
    unpacked to, which on a merged /usr may lack the /usr in front of the real path."""
    real = {path: os.path.realpath(path) for path in paths}
    asked = sorted({alias for path in real.values() for alias in (path, path.removeprefix("/usr"))})
    said = run(["dpkg", "-S", *asked]).stdout  # it fails for a file that no package owns
    owner = {}
    for line in said.splitlines():
        packages, _, path = line.partition(": ")
        if path and not line.startswith("diversion "):
            owner[path] = packages.split(", ")[0]
    found = {}
    for path, resolved in real.items():
        package = owner.get(resolved) or owner.get(resolved.removeprefix("/usr"))
        if not package:
            raise ReleaseError(f"no Debian package owns {resolved}, so BUILDINFO cannot name it")
        found[path] = package
    return found


def _versions():
    """The version of each installed package, by the name that dpkg -S gives it."""
    listed = run(["dpkg-query", "-W", "-f=${binary:Package}\t${Version}\n"], "listing the installed packages")
    return dict(line.split("\t") for line in listed.splitlines())


def zip_writer_as_loaded():
    """The files of the Python and the zlib that this process runs (the zlib by the path of its
    mapping), and every package's version, read before anything is installed: an install may
    bring newer ones to the disk, and this process goes on with the ones it loaded."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        zlib_file = next(fields[5] for fields in (line.rstrip("\n").split(None, 5) for line in maps)
                         if len(fields) == 6 and "/libz.so" in fields[5])
    return [sys.executable, zlib_file], _versions()


def provenance(fresh, writer):
    """BUILDINFO's lines on the machine and the toolchain, "part: value", one a line: each part
    with the package and version that own its file, the headers by package, and the Python and
    zlib that write the zip (writer, from zip_writer_as_loaded), whose deflated bytes depend on them."""
    writer_files, writer_versions = writer
    files = [file for _, file in fresh.parts] + fresh.headers
    owner = _owners(files + writer_files)
    versions = _versions()

    def owned(file, versions=versions):
        return f"{owner[file]} {versions[owner[file]]}"

    release = platform.freedesktop_os_release()
    debian = Path("/etc/debian_version").read_text(encoding="utf-8").strip()
    architecture = run(["dpkg", "--print-architecture"], "reading the architecture").strip()
    lines = [f"machine: {release.get('PRETTY_NAME', 'unknown')}, Debian {debian}, {architecture}"]
    lines += [f"{part}: {owned(file)} ({os.path.realpath(file)})" for part, file in fresh.parts]
    lines.append("headers: " + "; ".join(sorted({owned(file) for file in fresh.headers})))
    python, zlib_file = writer_files
    lines.append(f"zip writer: Python {platform.python_version()}, {owned(python, writer_versions)}")
    lines.append(f"zip deflater: zlib {zlib.ZLIB_RUNTIME_VERSION}, {owned(zlib_file, writer_versions)}")
    return lines


def buildinfo_text(version, source, built_sha256, shipped_sha256, signer, machine_lines):
    stamp = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(source.zip_time))
    clamped = source.zip_time != source.epoch
    lines = [
        f"version: {version}",
        f"commit: {source.commit or 'unknown'}",
        f"build command: {BUILD_COMMAND}",
        f"build environment: {VARIABLES}; nothing else",
        f"SOURCE_DATE_EPOCH: {source.epoch} (from {source.epoch_from})",
        f"zip entry time: {stamp}" + (", the earliest a zip can hold, as SOURCE_DATE_EPOCH is earlier" if clamped else ""),
        f"playercmd.exe SHA-256 as built: {built_sha256}",
        f"playercmd.exe SHA-256 as shipped: {shipped_sha256}",
        f"signer: {f'{signer.subject}, SHA-1 thumbprint {signer.thumbprint}' if signer else 'none, unsigned'}",
        *machine_lines,
    ]
    return "\n".join(lines) + "\n"
