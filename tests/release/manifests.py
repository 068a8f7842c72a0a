#!/usr/bin/python3
"""manifests.py SOURCE BUILD VERSION: scripts/release --url-base writes winget and Scoop
manifests that name the published zip by its real SHA-256 and the project's version, with
every field the two formats require; an unsigned release is the same zip every time."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

import yaml

URL_BASE = "https://example.org/playercmd/"
WINGET_MANIFEST_VERSION = "1.10.0"
# What each winget file must carry, beyond PackageIdentifier, PackageVersion, ManifestType and
# ManifestVersion.
WINGET_REQUIRED = {
    "version": {"DefaultLocale"},
    "installer": {"Installers", "InstallerType", "NestedInstallerType", "NestedInstallerFiles"},
    "defaultLocale": {"PackageLocale", "Publisher", "PackageName", "License", "ShortDescription"},
}
SCOOP_REQUIRED = {"version", "description", "homepage", "license", "url", "hash", "bin"}

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)


def release(source, build, out, *options):
    subprocess.run([os.path.join(source, "scripts", "release"), "--from", build, "--out", out, *options],
                   check=True, stdout=subprocess.DEVNULL)


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def check_winget(folder, version, zip_sha256, zip_name):
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as manifest:
            document = yaml.safe_load(manifest)
        files[document.get("ManifestType")] = (name, document)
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
    installers = installer.get("Installers") or [{}]
    check(len(installers) == 1, "more than one installer")
    check(installers[0].get("Architecture") == "x86", "Architecture is not x86")
    check(installers[0].get("InstallerUrl") == URL_BASE + zip_name, f"InstallerUrl {installers[0].get('InstallerUrl')}")
    check(str(installers[0].get("InstallerSha256")).lower() == zip_sha256, "InstallerSha256 is not the zip's")

    locale = files.get("defaultLocale", ("", {}))[1]
    check(locale.get("License") == "MIT", "License is not MIT")
    check(files.get("version", ("", {}))[1].get("DefaultLocale") == locale.get("PackageLocale"),
          "DefaultLocale names no locale file")


def check_scoop(path, version, zip_sha256, zip_name):
    with open(path, encoding="utf-8") as manifest:
        document = json.load(manifest)
    missing = SCOOP_REQUIRED - set(document)
    check(not missing, f"the Scoop manifest lacks {sorted(missing)}")
    check(document.get("version") == version, f"Scoop version {document.get('version')!r}")
    check(document.get("hash") == zip_sha256, "Scoop hash is not the zip's")
    check(document.get("url") == URL_BASE + zip_name, f"Scoop url {document.get('url')}")
    check(document.get("bin") == "playercmd.exe" and document.get("license") == "MIT", "Scoop bin or license")


def main():
    source, build, version = sys.argv[1:]
    zip_name = f"playercmd-{version}-win32.zip"
    with tempfile.TemporaryDirectory() as work:
        first, second = os.path.join(work, "first"), os.path.join(work, "second")
        release(source, build, first, "--url-base", URL_BASE)
        release(source, build, second)
        zip_path = os.path.join(first, zip_name)
        check(os.path.exists(zip_path), f"no {zip_name}: the zip is not named after version {version}")
        if not os.path.exists(zip_path):
            return report()
        check(sha256(zip_path) == sha256(os.path.join(second, zip_name)), "two unsigned releases differ")
        check(not os.path.exists(os.path.join(second, "winget")), "manifests written without --url-base")
        zip_sha256 = sha256(zip_path)
        check_winget(os.path.join(first, "winget"), version, zip_sha256, zip_name)
        check_scoop(os.path.join(first, "scoop", "playercmd.json"), version, zip_sha256, zip_name)
    return report()


def report():
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("winget and Scoop manifests name the zip by its SHA-256 and the project's version")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
