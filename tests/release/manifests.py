#!/usr/bin/python3
"""manifests.py SOURCE BUILD VERSION: scripts/release --url-base writes winget and Scoop
manifests that name the published zip by its real SHA-256 and the project's version, with
every field the two formats require and the ones their reviewers look for. The manifest code
keeps a version such as 1.10 a string and gives a url-base its slash."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, report  # noqa: E402  (shared with the other checks)

ROOT = "https://example.org/playercmd/"
HOMEPAGE = "https://example.org/home/"
WINGET_MANIFEST_VERSION = "1.10.0"
# What each winget file must carry, beyond PackageIdentifier, PackageVersion, ManifestType and
# ManifestVersion: what the schema requires, and what reviewers ask for.
WINGET_REQUIRED = {
    "version": {"DefaultLocale"},
    "installer": {"Installers", "InstallerType", "NestedInstallerType", "NestedInstallerFiles", "Commands",
                  "ReleaseDate"},
    "defaultLocale": {"PackageLocale", "Publisher", "PublisherUrl", "PackageName", "PackageUrl", "License",
                      "Copyright", "ShortDescription", "Description", "Moniker", "Tags", "ReleaseNotes"},
}
SCOOP_REQUIRED = {"version", "description", "homepage", "license", "url", "hash", "bin", "checkver", "autoupdate"}

def release(source, build, out, *options):
    subprocess.run([os.path.join(source, "scripts", "release"), "--from", build, "--out", out, *options],
                   check=True, stdout=subprocess.DEVNULL)


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def read_winget(folder):
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as manifest:
            document = yaml.safe_load(manifest)
        files[document.get("ManifestType")] = (name, document)
    return files


def check_winget(folder, version, zip_sha256, url, homepage, expected):
    files = read_winget(folder)
    check(set(files) == set(WINGET_REQUIRED), f"winget manifest types {sorted(files)}, not {sorted(WINGET_REQUIRED)}")

    identifiers = set()
    for kind, (name, document) in files.items():
        missing = WINGET_REQUIRED.get(kind, set()) | {"PackageIdentifier", "PackageVersion", "ManifestVersion"}
        missing -= set(document)
        check(not missing, f"{name} lacks {sorted(missing)}")
        check(document.get("PackageVersion") == version, f"{name}: PackageVersion {document.get('PackageVersion')!r}")
        check(document.get("ManifestVersion") == WINGET_MANIFEST_VERSION, f"{name}: ManifestVersion")
        identifiers.add(document.get("PackageIdentifier"))
        check(name.startswith(str(document.get("PackageIdentifier")) + "."), f"{name} is not named after its package")
    check(len(identifiers) == 1, f"the files name several packages: {identifiers}")
    identifier = identifiers.pop() if identifiers else ""
    publisher, _, package = str(identifier).partition(".")
    check(package == "playercmd" and publisher and " " not in publisher,
          f"PackageIdentifier {identifier!r} is not Publisher.playercmd")

    installer = files.get("installer", ("", {}))[1]
    check(installer.get("InstallerType") == "zip" and installer.get("NestedInstallerType") == "portable",
          "not a zip with a portable exe inside")
    check(installer.get("NestedInstallerFiles") == [{"RelativeFilePath": "playercmd.exe", "PortableCommandAlias": "playercmd"}],
          f"NestedInstallerFiles {installer.get('NestedInstallerFiles')}")
    check(installer.get("Commands") == ["playercmd"], f"Commands {installer.get('Commands')}")
    check(installer.get("ReleaseDate") == expected["release_date"],
          f"ReleaseDate {installer.get('ReleaseDate')!r}, not the release commit's day {expected['release_date']}")
    installers = installer.get("Installers") or [{}]
    check(len(installers) == 1, "more than one installer")
    check(installers[0].get("Architecture") == "x86", "Architecture is not x86")
    check(installers[0].get("InstallerUrl") == url, f"InstallerUrl {installers[0].get('InstallerUrl')}, not {url}")
    check(str(installers[0].get("InstallerSha256")).lower() == zip_sha256, "InstallerSha256 is not the zip's")

    locale = files.get("defaultLocale", ("", {}))[1]
    check(locale.get("License") == "MIT", "License is not MIT")
    check(files.get("version", ("", {}))[1].get("DefaultLocale") == locale.get("PackageLocale"),
          "DefaultLocale names no locale file")
    for field in ("PackageUrl", "PublisherUrl"):
        check(locale.get(field) == homepage, f"{field} {locale.get(field)!r}, not the home page {homepage}")
    check(locale.get("Moniker") == "playercmd", f"Moniker {locale.get('Moniker')!r}")
    tags = locale.get("Tags") or []
    check(2 <= len(tags) <= 16 and all(tag == tag.lower() and " " not in tag and len(tag) <= 40 for tag in tags),
          f"Tags {tags}: winget takes up to 16, lower case, without blanks")
    check(3 <= len(str(locale.get("Description", ""))) <= 10000, "Description empty or too long")
    check(locale.get("Copyright") == expected["copyright"], f"Copyright {locale.get('Copyright')!r}")
    check(locale.get("ReleaseNotes") == expected["notes"],
          f"ReleaseNotes {locale.get('ReleaseNotes')!r}, not {expected['notes']!r}")


def check_scoop(path, version, zip_sha256, url, homepage):
    with open(path, encoding="utf-8") as manifest:
        document = json.load(manifest)
    missing = SCOOP_REQUIRED - set(document)
    check(not missing, f"the Scoop manifest lacks {sorted(missing)}")
    check(document.get("version") == version, f"Scoop version {document.get('version')!r}")
    check(document.get("hash") == zip_sha256, "Scoop hash is not the zip's")
    check(document.get("url") == url, f"Scoop url {document.get('url')}, not {url}")
    check(document.get("homepage") == homepage, f"Scoop homepage {document.get('homepage')}")
    check(document.get("bin") == "playercmd.exe" and document.get("license") == "MIT", "Scoop bin or license")
    checkver = document.get("checkver") or {}
    check(checkver.get("url") == homepage and "playercmd-" in checkver.get("regex", ""),
          f"checkver {checkver} does not read the newest zip's name off the home page")
    autoupdate = document.get("autoupdate") or {}
    check(autoupdate.get("url") == ROOT + "$version/playercmd-$version-win32.zip",
          f"autoupdate url {autoupdate.get('url')}: not the next version's folder beside this one")
    check(autoupdate.get("hash") == {"url": "$baseurl/SHA256SUMS"},
          f"autoupdate hash {autoupdate.get('hash')}: not read from the next version's SHA256SUMS")


def commit_time(source):
    return int(subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], check=True, capture_output=True,
                              text=True).stdout)


def check_release(source, build, version, work):
    """A release made by the script, published in ROOT/VERSION/ with its own home page, and one
    without a home page of its own."""
    zip_name = f"playercmd-{version}-win32.zip"
    given, plain = os.path.join(work, "given"), os.path.join(work, "plain")
    release(source, build, given, "--url-base", f"{ROOT}{version}", "--homepage", HOMEPAGE)
    release(source, build, plain, "--url-base", f"{ROOT}{version}/")
    zip_path = os.path.join(given, zip_name)
    check(os.path.exists(zip_path), f"no {zip_name}: the zip is not named after version {version}")
    if not os.path.exists(zip_path):
        return
    url = f"{ROOT}{version}/{zip_name}"
    with open(os.path.join(source, "LICENSE"), encoding="utf-8") as license_file:
        copyright_line = next(line.strip() for line in license_file if line.startswith("Copyright "))
    # The notes are this version's section and no other's; how a section becomes text is
    # checked exactly on the fixture below.
    notes = read_winget(os.path.join(given, "winget")).get("defaultLocale", ("", {}))[1].get("ReleaseNotes", "")
    check(notes.startswith(("Added:", "Changed:", "Fixed:", "Removed:")) and "## " not in notes and "### " not in notes,
          f"ReleaseNotes {notes[:60]!r}... is not this version's section as text")
    expected = {
        "release_date": time.strftime("%Y-%m-%d", time.gmtime(commit_time(source))),
        "copyright": copyright_line,
        "notes": notes,
    }
    check_winget(os.path.join(given, "winget"), version, sha256(zip_path), url, HOMEPAGE, expected)
    check_scoop(os.path.join(given, "scoop", "playercmd.json"), version, sha256(zip_path), url, HOMEPAGE)

    home = read_winget(os.path.join(plain, "winget")).get("defaultLocale", ("", {}))[1].get("PackageUrl")
    check(home == f"{ROOT}{version}/", f"without --homepage the home page is {home!r}, not the url-base")


def check_manifest_code(source, work):
    """The manifest code alone, on a version that YAML would read as a number and a url-base
    without its slash, with a changelog and license of the test's own."""
    dist = os.path.join(work, "code")
    os.makedirs(dist)
    zip_name = "playercmd-1.10-win32.zip"
    with open(os.path.join(dist, zip_name), "wb") as archive:
        archive.write(b"a zip")
    changelog = os.path.join(work, "CHANGELOG.md")
    with open(changelog, "w", encoding="utf-8") as out:
        out.write("# Changelog\n\n## 1.10 - 2030-01-02\n\n### Fixed\n- One `thing`, said over\n  two lines.\n\n"
                  "## 1.1 - 2029-01-01\n\n### Added\n- Older.\n")
    license_path = os.path.join(work, "LICENSE")
    with open(license_path, "w", encoding="utf-8") as out:
        out.write("MIT License\n\nCopyright (c) 2030 Someone Else\n")
    epoch = 1893542400  # 2030-01-02 00:00:00 UTC
    subprocess.run([sys.executable, os.path.join(source, "scripts", "package_manifests.py"), dist, zip_name, "1.10",
                    ROOT + "1.10", HOMEPAGE, str(epoch), changelog, license_path], check=True)
    url = ROOT + "1.10/" + zip_name
    expected = {"release_date": "2030-01-02", "copyright": "Copyright (c) 2030 Someone Else",
                "notes": "Fixed:\n- One thing, said over two lines."}
    check_winget(os.path.join(dist, "winget"), "1.10", sha256(os.path.join(dist, zip_name)), url, HOMEPAGE, expected)
    check_scoop(os.path.join(dist, "scoop", "playercmd.json"), "1.10", sha256(os.path.join(dist, zip_name)), url,
                HOMEPAGE)


def main():
    source, build, version = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        check_release(source, build, version, work)
        check_manifest_code(source, work)
    return report("winget and Scoop manifests carry every field, the zip's SHA-256 and the version as a string")


if __name__ == "__main__":
    sys.exit(main())
