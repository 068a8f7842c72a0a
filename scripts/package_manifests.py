#!/usr/bin/python3
"""package_manifests.py DIST ZIP VERSION URL_BASE: writes the winget manifests (DIST/winget/)
and the Scoop manifest (DIST/scoop/playercmd.json) for DIST/ZIP, to be published under
URL_BASE. Both carry the zip's SHA-256."""

import hashlib
import json
import os
import sys

PUBLISHER = "The playercmd developers"
PACKAGE_IDENTIFIER = "PlayercmdDevelopers.playercmd"
DESCRIPTION = "Sends one command to a running Winamp, for hotkeys, remote controls and scripts"
WINGET_MANIFEST_VERSION = "1.10.0"
WINGET_SCHEMA = "https://aka.ms/winget-manifest.{}.{}.schema.json"


def q(value):
    """A YAML scalar that stays a string whatever it holds: a version such as 1.10 is no number."""
    return json.dumps(value)


def winget_file(path, kind, version, body):
    head = [
        f"# yaml-language-server: $schema={WINGET_SCHEMA.format(kind, WINGET_MANIFEST_VERSION)}",
        "",
        f"PackageIdentifier: {PACKAGE_IDENTIFIER}",
        f"PackageVersion: {q(version)}",
    ]
    tail = [f"ManifestType: {kind}", f"ManifestVersion: {WINGET_MANIFEST_VERSION}", ""]
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(head + body + tail))


def main():
    dist, zip_name, version, url_base = sys.argv[1:]
    url = url_base.rstrip("/") + "/" + zip_name
    with open(os.path.join(dist, zip_name), "rb") as archive:
        sha256 = hashlib.sha256(archive.read()).hexdigest()

    winget = os.path.join(dist, "winget")
    os.makedirs(winget)
    base = os.path.join(winget, PACKAGE_IDENTIFIER)
    winget_file(base + ".yaml", "version", version, ["DefaultLocale: en-US"])
    winget_file(base + ".installer.yaml", "installer", version, [
        "InstallerType: zip",
        "NestedInstallerType: portable",
        "NestedInstallerFiles:",
        "- RelativeFilePath: playercmd.exe",
        "  PortableCommandAlias: playercmd",
        "Installers:",
        "- Architecture: x86",
        f"  InstallerUrl: {q(url)}",
        f"  InstallerSha256: {q(sha256.upper())}",
    ])
    winget_file(base + ".locale.en-US.yaml", "defaultLocale", version, [
        "PackageLocale: en-US",
        f"Publisher: {q(PUBLISHER)}",
        "PackageName: playercmd",
        f"PackageUrl: {q(url_base)}",
        "License: MIT",
        f"ShortDescription: {q(DESCRIPTION)}",
    ])

    scoop = os.path.join(dist, "scoop")
    os.makedirs(scoop)
    manifest = {
        "version": version,
        "description": DESCRIPTION,
        "homepage": url_base,
        "license": "MIT",
        "url": url,
        "hash": sha256,
        "bin": "playercmd.exe",
    }
    with open(os.path.join(scoop, "playercmd.json"), "w", encoding="utf-8", newline="\n") as out:
        json.dump(manifest, out, indent=4)
        out.write("\n")


if __name__ == "__main__":
    main()
