"""BUILDINFO: what it takes to make the shipped exe again, in "part: value" lines, after what
a Debian .buildinfo records: the source, the machine, the build command, the date, the exe's
SHA-256 as built and as shipped, and every package that shaped the bytes."""

import time

from .build import BUILD_COMMAND
from .children import VARIABLES


def buildinfo_text(version, source, built_sha256, shipped_sha256, signer, zip_epoch, clamped, machine_lines):
    stamp = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(zip_epoch))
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
