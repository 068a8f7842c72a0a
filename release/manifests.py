"""The winget manifests (winget/) and the Scoop manifest (scoop/playercmd.json, and bucket/) for
a zip published in its version's folder, beside SHA256SUMS; DEVELOPING.md, "The release"."""

import json

from .urls import folder_name, github_release, github_repository, version_page, versions_root

PUBLISHER = "The playercmd developers"
PACKAGE_IDENTIFIER = "PlayercmdDevelopers.playercmd"
# The three winget manifests: version, installer, defaultLocale.
WINGET_FILES = [f"{PACKAGE_IDENTIFIER}{kind}.yaml" for kind in ("", ".installer", ".locale.en-US")]
SHORT_DESCRIPTION = "Sends one command to a running Winamp, for hotkeys, remote controls and scripts"
DESCRIPTION = (
    "playercmd.exe NUMBER finds the running Winamp by its main window's class and sends it one "
    "WM_COMMAND with that command number, then exits: play, pause, next track, volume and more, "
    "from any hotkey tool, remote-control software, launcher, shortcut or script that can start "
    "a program. It has no window or console of its own, reads no settings, and never prints or "
    "asks anything. One small exe that needs nothing but Windows itself."
)
TAGS = ["winamp", "media-player", "hotkey", "remote-control", "command-line", "portable"]
WINGET_MANIFEST_VERSION = "1.10.0"
WINGET_SCHEMA = "https://aka.ms/winget-manifest.{}.{}.schema.json"
# Scoop reads the newest version off the home page by the zip's name.
CHECKVER_REGEX = r"playercmd-([\d.]+)-win32\.zip"


def _yaml_string(value):
    """A YAML scalar that stays a string whatever it holds (1.10 is no number), in UTF-8: JSON's
    escapes of characters outside the BMP are surrogate pairs, which YAML does not pair up."""
    return json.dumps(value, ensure_ascii=False)


def _winget_file(kind, version, body):
    head = [
        f"# yaml-language-server: $schema={WINGET_SCHEMA.format(kind, WINGET_MANIFEST_VERSION)}",
        "",
        f"PackageIdentifier: {PACKAGE_IDENTIFIER}",
        f"PackageVersion: {_yaml_string(version)}",
    ]
    tail = [f"ManifestType: {kind}", f"ManifestVersion: {WINGET_MANIFEST_VERSION}", ""]
    return "\n".join(head + body + tail).encode()


def copyright_line(license_text):
    return next((line.strip() for line in license_text.splitlines() if line.startswith("Copyright ")), "")


def manifests(zip_name, sha256, options, release_date, notes, license_text):
    """The manifests by their names in the release, for the version, its folder (version_url,
    with its slash) and home page that options name; notes are the release notes."""
    version, version_url, homepage = options.version, options.version_url, options.homepage
    github, tag, url = github_release(version_url), folder_name(version_url), version_url + zip_name
    # The license as this version has it: on GitHub, the file at the version's tag.
    license_url = f"{github[0]}blob/{tag}/LICENSE" if github else version_url + "LICENSE.txt"
    notes_url = None
    if options.homepage_given or github:
        notes_url = version_page(version_url) if github else version_url + "CHANGELOG.txt"
    version_file, installer, locale = (f"winget/{name}" for name in WINGET_FILES)
    made = {version_file: _winget_file("version", version, ["DefaultLocale: en-US"])}
    made[installer] = _winget_file("installer", version, [
        "InstallerType: zip",
        "NestedInstallerType: portable",
        "NestedInstallerFiles:",
        "- RelativeFilePath: playercmd.exe",
        "  PortableCommandAlias: playercmd",
        "Commands:",
        "- playercmd",
        f"ReleaseDate: {_yaml_string(release_date)}",
        "Installers:",
        "- Architecture: x86",
        f"  InstallerUrl: {_yaml_string(url)}",
        f"  InstallerSha256: {_yaml_string(sha256.upper())}",
    ])
    made[locale] = _winget_file("defaultLocale", version, [
        "PackageLocale: en-US",
        f"Publisher: {_yaml_string(PUBLISHER)}",
        f"PublisherUrl: {_yaml_string(homepage)}",
        "PackageName: playercmd",
        f"PackageUrl: {_yaml_string(homepage)}",
        "License: MIT",
        f"LicenseUrl: {_yaml_string(license_url)}",
        f"Copyright: {_yaml_string(copyright_line(license_text))}",
        f"ShortDescription: {_yaml_string(SHORT_DESCRIPTION)}",
        f"Description: {_yaml_string(DESCRIPTION)}",
        "Moniker: playercmd",
        "Tags:",
        *(f"- {tag}" for tag in TAGS),
        f"ReleaseNotes: {_yaml_string(notes)}",
        *([f"ReleaseNotesUrl: {_yaml_string(notes_url)}"] if notes_url else []),
    ])
    manifest = {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "homepage": homepage,
        "license": "MIT",
        "url": url,
        "hash": sha256,
        "bin": "playercmd.exe",
        # Scoop asks a GitHub home page's releases for the newest tag; elsewhere it reads the page.
        "checkver": "github" if github_repository(homepage) else {"url": homepage, "regex": CHECKVER_REGEX},
        "autoupdate": {
            "url": versions_root(version_url) + tag.replace(version, "$version") + "/playercmd-$version-win32.zip",
            "hash": {"url": "$baseurl/SHA256SUMS"},
        },
    }
    # The same manifest once more as a Scoop bucket lays it out: bucket/playercmd.json, to be
    # committed to the bucket's repository, where scoop update finds each next version.
    made["scoop/playercmd.json"] = made["bucket/playercmd.json"] = (json.dumps(manifest, indent=4) + "\n").encode()
    return made
