#!/usr/bin/python3
"""package_manifests.py DIST ZIP VERSION URL_BASE HOMEPAGE EPOCH CHANGELOG LICENSE: writes the
winget manifests (DIST/winget/) and the Scoop manifest (DIST/scoop/playercmd.json) for
DIST/ZIP, published in URL_BASE, the folder of this version (ROOT/VERSION/; a missing slash
is added), beside SHA256SUMS. Both carry the zip's SHA-256; the home page is HOMEPAGE, or
URL_BASE when HOMEPAGE is empty; the release date is EPOCH's day (UTC), the release notes are
this version's section of CHANGELOG, and the copyright is LICENSE's. Scoop's autoupdate looks
for the next version's zip in the folder ROOT/NEW_VERSION/ and reads its hash from the
SHA256SUMS there; its checkver reads the newest zip's name off HOMEPAGE."""

import hashlib
import json
import os
import re
import sys
import time

PUBLISHER = "The playercmd developers"
PACKAGE_IDENTIFIER = "PlayercmdDevelopers.playercmd"
SHORT_DESCRIPTION = "Sends one command to a running Winamp, for hotkeys, remote controls and scripts"
DESCRIPTION = (
    "playercmd.exe NUMBER finds the running Winamp by its main window's class and sends it one "
    "WM_COMMAND with that command number, then exits: play, pause, next track, volume and more, "
    "from any hotkey tool, remote-control software, launcher, shortcut or script that can start "
    "a program. It has no window or console of its own, reads no settings, and never prints or "
    "asks anything. One 6 KiB exe that needs nothing but Windows itself."
)
TAGS = ["winamp", "media-player", "hotkey", "remote-control", "command-line", "portable"]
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


def copyright_line(license_path):
    with open(license_path, encoding="utf-8") as license_file:
        return next(line.strip() for line in license_file if line.startswith("Copyright "))


def release_notes(changelog_path, version):
    """This version's section of the changelog as plain text: a heading or an item a line,
    without Markdown's marks."""
    with open(changelog_path, encoding="utf-8") as changelog:
        text = changelog.read()
    found = re.search(rf"^## {re.escape(version)}( |$)[^\n]*\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not found:
        sys.exit(f"release: {changelog_path} has no section '## {version}'")
    lines = []
    for line in found.group(2).strip().splitlines():
        if line.startswith("  ") and lines:
            lines[-1] += " " + line.strip()  # an item wrapped onto the next line
        else:
            lines.append(re.sub(r"^### (.*)", r"\1:", line))
    return "\n".join(lines).replace("`", "")


def main():
    dist, zip_name, version, url_base, homepage, epoch, changelog, license_path = sys.argv[1:]
    url_base += "" if url_base.endswith("/") else "/"
    homepage = homepage or url_base
    if not url_base.endswith(f"/{version}/"):
        sys.exit(f"release: --url-base {url_base} does not end in /{version}/: each version is published in a folder of its own")
    url = url_base + zip_name
    root = url_base[: -len(version) - 1]  # the folder that holds each version's folder
    with open(os.path.join(dist, zip_name), "rb") as archive:
        sha256 = hashlib.sha256(archive.read()).hexdigest()
    release_date = time.strftime("%Y-%m-%d", time.gmtime(int(epoch)))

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
        "Commands:",
        "- playercmd",
        f"ReleaseDate: {q(release_date)}",
        "Installers:",
        "- Architecture: x86",
        f"  InstallerUrl: {q(url)}",
        f"  InstallerSha256: {q(sha256.upper())}",
    ])
    winget_file(base + ".locale.en-US.yaml", "defaultLocale", version, [
        "PackageLocale: en-US",
        f"Publisher: {q(PUBLISHER)}",
        f"PublisherUrl: {q(homepage)}",
        "PackageName: playercmd",
        f"PackageUrl: {q(homepage)}",
        "License: MIT",
        f"Copyright: {q(copyright_line(license_path))}",
        f"ShortDescription: {q(SHORT_DESCRIPTION)}",
        f"Description: {q(DESCRIPTION)}",
        "Moniker: playercmd",
        "Tags:",
        *(f"- {tag}" for tag in TAGS),
        f"ReleaseNotes: {q(release_notes(changelog, version))}",
    ])

    scoop = os.path.join(dist, "scoop")
    os.makedirs(scoop)
    manifest = {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "homepage": homepage,
        "license": "MIT",
        "url": url,
        "hash": sha256,
        "bin": "playercmd.exe",
        "checkver": {"url": homepage, "regex": r"playercmd-([\d.]+)-win32\.zip"},
        "autoupdate": {
            "url": root + "$version/playercmd-$version-win32.zip",
            "hash": {"url": "$baseurl/SHA256SUMS"},
        },
    }
    with open(os.path.join(scoop, "playercmd.json"), "w", encoding="utf-8", newline="\n") as out:
        json.dump(manifest, out, indent=4)
        out.write("\n")


if __name__ == "__main__":
    main()
