"""scripts/release --url-base writes winget and Scoop manifests that name the published zip by
its real SHA-256 and the project's version, with every field the two formats require and the
ones their reviewers look for. The manifest code is also run by itself on version 1.10 (which
must stay a string), with a changelog and a license that the test writes, west of UTC."""

import hashlib
import json
import os
import re
import time
from pathlib import Path

import pytest
import yaml
from conftest import VERSION, ZIP, git, one_line, own_project, release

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


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def read_winget(folder):
    files = {}
    for path in sorted(folder.iterdir()):
        text = path.read_text(encoding="utf-8")
        document = yaml.safe_load(text)
        files[document.get("ManifestType")] = (path.name, document, text)
    return files


def check_winget(folder, version, zip_sha256, url, homepage, expected):
    files = read_winget(folder)
    assert set(files) == set(WINGET_REQUIRED)
    identifiers = set()
    for kind, (name, document, text) in files.items():
        missing = WINGET_REQUIRED[kind] | {"PackageIdentifier", "PackageVersion", "ManifestVersion"}
        assert not missing - set(document), (name, missing - set(document))
        assert document["PackageVersion"] == version, name
        assert document["ManifestVersion"] == WINGET_MANIFEST_VERSION, name
        # The schema that an editor checks the file against is the one of its type and version.
        schema = f"https://aka.ms/winget-manifest.{kind}.{document['ManifestVersion']}.schema.json"
        assert text.splitlines()[0] == f"# yaml-language-server: $schema={schema}", name
        identifiers.add(document["PackageIdentifier"])
        assert name == document["PackageIdentifier"] + {"version": ".yaml", "installer": ".installer.yaml",
                                                        "defaultLocale": ".locale.en-US.yaml"}[kind]
    assert identifiers == {"PlayercmdDevelopers.playercmd"}

    installer = files["installer"][1]
    assert installer["InstallerType"] == "zip" and installer["NestedInstallerType"] == "portable"
    assert installer["NestedInstallerFiles"] == [{"RelativeFilePath": "playercmd.exe", "PortableCommandAlias": "playercmd"}]
    assert installer["Commands"] == ["playercmd"]
    assert installer["ReleaseDate"] == expected["release_date"]
    assert installer["Installers"] == [{"Architecture": "x86", "InstallerUrl": url,
                                        "InstallerSha256": zip_sha256.upper()}]

    locale = files["defaultLocale"][1]
    assert locale["License"] == "MIT" and locale["Moniker"] == "playercmd"
    assert files["version"][1]["DefaultLocale"] == locale["PackageLocale"] == "en-US"
    assert locale["PackageUrl"] == locale["PublisherUrl"] == homepage
    tags = locale["Tags"]
    assert 2 <= len(tags) <= 16 and all(tag == tag.lower() and " " not in tag and len(tag) <= 40 for tag in tags)
    assert 3 <= len(locale["Description"]) <= 10000
    assert locale["Copyright"] == expected["copyright"]
    assert locale["ReleaseNotes"] == expected["notes"]
    assert locale["LicenseUrl"] == expected["license_url"]
    assert locale.get("ReleaseNotesUrl") == expected.get("notes_url")
    assert not re.search(r"\d\s*[KkMm]i?B\b", locale["Description"]), "a size in the Description goes stale"


def check_scoop(path, version, zip_sha256, url, homepage, folder=None):
    document = json.loads(path.read_text(encoding="utf-8"))
    assert not SCOOP_REQUIRED - set(document)
    assert document["version"] == version and document["hash"] == zip_sha256 and document["url"] == url
    assert document["homepage"] == homepage
    assert document["bin"] == "playercmd.exe" and document["license"] == "MIT"
    checkver = document["checkver"]
    if homepage.startswith("https://github.com/"):
        assert checkver == "github"
    else:
        assert checkver["url"] == homepage
        # It must find a dotted version in the name of the newest zip on the home page.
        found = re.search(checkver["regex"], f'<a href="playercmd-{version}.1-win32.zip">')
        assert found and found.group(1) == f"{version}.1", checkver
    folder = folder or ROOT + "$version/"
    assert document["autoupdate"] == {"url": folder + "playercmd-$version-win32.zip",
                                      "hash": {"url": "$baseurl/SHA256SUMS"}}


@pytest.fixture(scope="module")
def noted_project(tmp_path_factory):
    """The tree with a changelog of the test's own, whose notes for this version are known."""
    def own_changelog(project):
        (project / "CHANGELOG.md").write_text(f"# Changelog\n\n## Unreleased\n\n## {VERSION} - 2026-12-22\n\n"
                                              "### Changed\n- The `first` change,\n  told on two lines.\n"
                                              "- A second.\n\n## 0.1.0 - 2020-01-01\n\n### Added\n- Long ago.\n")

    project, _ = own_project(tmp_path_factory.mktemp("noted"), own_changelog)
    return project


BUCKET = "https://example.org/git/playercmd-bucket"


GITHUB = "https://github.com/someone/playercmd/"
# The folder of the version, the home page given, and the home page that the manifests name.
LAYOUTS = [
    ("own home page and a bucket", ROOT + VERSION, HOMEPAGE, HOMEPAGE),
    ("no home page", ROOT + VERSION, None, ROOT),
    ("GitHub, no home page", f"{GITHUB}releases/download/v{VERSION}/", None, GITHUB),
    # A GitHub home page makes no GitHub release of a version published elsewhere.
    ("a GitHub home page and own folders", ROOT + VERSION, GITHUB, GITHUB),
]


@pytest.mark.parametrize("what, base, homepage, home", LAYOUTS, ids=[row[0] for row in LAYOUTS])
def test_a_release_writes_both_manifests(noted_project, tmp_path, what, base, homepage, home):
    out = tmp_path / "dist"
    options = ["--url-base", base] + (["--homepage", homepage, "--scoop-bucket", BUCKET] if homepage else [])
    done = release(noted_project, "--out", str(out), *options)
    assert done.returncode == 0, done.stderr
    folder = base.rstrip("/") + "/"
    url = folder + ZIP
    copyright_line = next(line for line in git(noted_project, "show", "HEAD:LICENSE").splitlines()
                          if line.startswith("Copyright"))
    # The date that the changelog gives the version, not the commit's (2026-12-20).
    expected = {"release_date": "2026-12-22", "copyright": copyright_line,
                "notes": "Changed:\n- The first change, told on two lines.\n- A second.",
                "license_url": folder + "LICENSE.txt"}
    if homepage:
        expected["notes_url"] = folder + "CHANGELOG.txt"
    if base.startswith(GITHUB):  # the repository's page, for a GitHub release: the download folder is no page
        expected.update(license_url=f"{GITHUB}blob/v{VERSION}/LICENSE", notes_url=f"{GITHUB}releases/tag/v{VERSION}")
    # Without a home page of its own, the run says which it took.
    assert (f"home page in the manifests: {home} " in done.stdout) == (homepage is None), done.stdout
    assert (out / "LICENSE.txt").is_file() and (out / "CHANGELOG.txt").is_file()
    manual = (out / "README.txt").read_text()
    assert f"the home page:\n\n    {home}\n" in manual, what
    if homepage:  # the bucket: the way to each next version
        assert f"scoop bucket add playercmd {BUCKET}" in manual and "scoop update playercmd" in manual
    else:
        assert f"Download {'' if home == GITHUB else 'scoop/'}playercmd.json from there" in manual, what
        assert "      scoop install .\\playercmd.json\n" in manual, what
        assert "scoop update" not in manual
    check_winget(out / "winget", VERSION, sha256(out / ZIP), url, home, expected)
    check_scoop(out / "scoop" / "playercmd.json", VERSION, sha256(out / ZIP), url, home,
                folder=folder.replace(f"/v{VERSION}/", "/v$version/").replace(f"/{VERSION}/", "/$version/"))
    # The bucket's file, to be committed as bucket/playercmd.json of the bucket's repository.
    assert (out / "bucket" / "playercmd.json").read_bytes() == (out / "scoop" / "playercmd.json").read_bytes()


def write_manifests(folder, zip_name, version, version_url, homepage, epoch, changelog, license_text, snapshot=False):
    """The manifests of the zip in folder, written there by their names."""
    from release.changelog import release_date, release_notes
    from release.cli import _parse
    from release.manifests import manifests
    options = _parse(["--url-base", version_url, "--homepage", homepage], version)
    made = manifests(zip_name, sha256(Path(folder) / zip_name), options, release_date(changelog, epoch, snapshot),
                     release_notes(changelog, version), license_text)
    for name, data in made.items():
        (Path(folder) / name).parent.mkdir(exist_ok=True)
        (Path(folder) / name).write_bytes(data)


def test_the_manifest_code_on_its_own(tmp_path, monkeypatch):
    monkeypatch.setenv("TZ", "America/Los_Angeles")  # west of UTC: the local day is the day before
    time.tzset()
    zip_name = "playercmd-1.10-win32.zip"
    (tmp_path / zip_name).write_bytes(b"a zip")
    changelog = ("# Changelog\n\n## 1.10 - 2030-01-02\n\n<!-- a note for the maintainers -->\n"
                 "### Fixed\n- One `thing`, said over\n  two lines.\n\n"
                 "## 1.1 - 2029-01-01\n\n### Added\n- Older.\n")
    license_text = "MIT License\n\nCopyright (c) 2030 Someone Else\n"
    epoch = 1893553200  # 2030-01-02 03:00:00 UTC, 2030-01-01 19:00 in Los Angeles
    # A snapshot's date, the source's: the day in UTC.
    write_manifests(str(tmp_path), zip_name, "1.10", ROOT + "1.10/", HOMEPAGE, epoch, changelog, license_text, True)
    time.tzset()
    url = ROOT + "1.10/" + zip_name
    expected = {"release_date": "2030-01-02", "copyright": "Copyright (c) 2030 Someone Else",
                "notes": "Fixed:\n- One thing, said over two lines.", "license_url": ROOT + "1.10/LICENSE.txt",
                "notes_url": ROOT + "1.10/CHANGELOG.txt"}
    check_winget(tmp_path / "winget", "1.10", sha256(tmp_path / zip_name), url, HOMEPAGE, expected)
    check_scoop(tmp_path / "scoop" / "playercmd.json", "1.10", sha256(tmp_path / zip_name), url, HOMEPAGE)


def _one_change_1_3_0(tmp_path, folder, homepage):
    """The manifests of a 1.3.0 zip published in folder, whose changelog has one change; returns
    the zip's address and its SHA-256."""
    zip_name = "playercmd-1.3.0-win32.zip"
    (tmp_path / zip_name).write_bytes(b"a zip")
    write_manifests(str(tmp_path), zip_name, "1.3.0", folder, homepage, 1797757323,
                    "## 1.3.0 - 2026-12-20\n\n- A change.\n", "Copyright (c) 2026 Someone\n")
    return folder + zip_name, sha256(tmp_path / zip_name)


ONE_CHANGE = {"release_date": "2026-12-20", "copyright": "Copyright (c) 2026 Someone", "notes": "- A change."}


def test_github_releases_layout(tmp_path):
    """A version folder named v1.3.0 on GitHub's releases, with the repository as home page."""
    repository = "https://github.com/someone/playercmd/"
    base = repository + "releases/download/"
    url, zip_sha256 = _one_change_1_3_0(tmp_path, base + "v1.3.0/", repository)
    expected = dict(ONE_CHANGE, license_url=repository + "blob/v1.3.0/LICENSE",
                    notes_url=repository + "releases/tag/v1.3.0")
    check_winget(tmp_path / "winget", "1.3.0", zip_sha256, url, repository, expected)
    check_scoop(tmp_path / "scoop" / "playercmd.json", "1.3.0", zip_sha256, url, repository, folder=base + "v$version/")


def test_an_address_beyond_ascii_is_held_exactly(tmp_path):
    """A character outside the BMP and one beyond ASCII in the addresses: the winget YAML parses,
    and every address in it, and in the Scoop JSON, is exactly the one given."""
    root = "https://example.org/\U0001f3b5-musik-\u00e9/"
    url, zip_sha256 = _one_change_1_3_0(tmp_path, root + "1.3.0/", root)
    expected = dict(ONE_CHANGE, license_url=root + "1.3.0/LICENSE.txt", notes_url=root + "1.3.0/CHANGELOG.txt")
    check_winget(tmp_path / "winget", "1.3.0", zip_sha256, url, root, expected)
    check_scoop(tmp_path / "scoop" / "playercmd.json", "1.3.0", zip_sha256, url, root, folder=root + "$version/")


def test_a_version_without_release_notes_is_refused_before_the_build(tmp_path):
    """A snapshot of a commit whose changelog has neither changes under Unreleased nor this
    version's section has no release notes for its manifests (a release of it is refused for
    its changelog before that)."""
    def other_section(project):
        changelog = (project / "CHANGELOG.md").read_text().replace(f"## {VERSION}", "## 0.0.1")
        (project / "CHANGELOG.md").write_text(changelog)

    project, _ = own_project(tmp_path / "project", other_section)
    done = release(project, "--from", str(tmp_path / "no-build"), "--out", str(tmp_path / "dist"), "--snapshot",
                   "--url-base", ROOT + VERSION + "-snapshot/")
    assert done.returncode == 1 and one_line(done) == \
        f"release: CHANGELOG.md has no section '## {VERSION} - YYYY-MM-DD', which the release notes come from"


def test_the_manual_points_at_the_manifests_where_they_are_published(project):
    """A folder of the version holds winget/ and scoop/; a GitHub release holds files only, so
    there the manifests lie beside the zip. Either way the manual's Install names the version's
    page once and each manifest that the release writes by its name there, and gives every
    command that installs from them; its Updates points at pages a browser can open (a GitHub
    release's page is its tag's, never the download folder) and gives each package manager's
    way to the next version, and the one by hand."""
    from release.cli import _parse, _user_texts, read_inputs
    from release.manifests import WINGET_FILES
    from release.source import read_source

    source = read_inputs(read_source(project, {}))

    def manual(*options):
        text = dict(_user_texts(source, None, _parse(list(options), "1.3.0")))["README.txt"].decode()
        return text[text.index("\n6. The first start"):text.index("\nUsage\n")], text[text.index("\nUpdates\n"):]

    release = "https://github.com/someone/playercmd/releases/download/v1.3.0/"
    layouts = [("https://example.org/playercmd/", "https://example.org/playercmd/1.3.0/", "winget/", "scoop/",
                "https://example.org/playercmd/1.3.0/"),
               ("https://github.com/someone/playercmd/", release, "", "",
                "https://github.com/someone/playercmd/releases/tag/v1.3.0")]
    for homepage, folder, winget, scoop, page in layouts:
        install, text = manual("--url-base", folder, "--homepage", homepage)
        assert f"\n\n    {page}\n\n" in install, install
        for name in WINGET_FILES:
            assert f"\n      {winget}{name}\n" in install, (folder, name)
        assert f"Download {scoop}playercmd.json from there" in install, install
        # Each command of the install, in its order: allowed local manifests come first.
        commands = re.findall(r"^ {6}((?:winget|scoop) .*)$", install, re.M)
        assert commands == ["winget settings --enable LocalManifestFiles", "winget install --manifest .\\winget",
                            "scoop install .\\playercmd.json"], commands
        assert f"\n\n    {page}\n" in text and f"\n\n    {homepage}\n" in text, text
        commands = re.findall(r"^ {6}((?:winget|scoop) .*)$", text, re.M)
        assert commands == ["winget upgrade --manifest .\\winget-next", "scoop uninstall playercmd",
                            "winget uninstall PlayercmdDevelopers.playercmd", "scoop uninstall playercmd"], commands
        assert "- By hand: download the next zip" in text
        bucket = "https://example.org/bucket.git"
        install, text = manual("--url-base", folder, "--homepage", homepage, "--scoop-bucket", bucket)
        commands = re.findall(r"^ {6}((?:winget|scoop) .*)$", install + text, re.M)
        # git before the bucket (Scoop needs it to add one), and the buckets refreshed before
        # the update (else Scoop says the old version is the latest).
        assert commands == ["winget settings --enable LocalManifestFiles", "winget install --manifest .\\winget",
                            "scoop install git", "scoop bucket add playercmd https://example.org/bucket.git",
                            "scoop install playercmd/playercmd", "winget upgrade --manifest .\\winget-next",
                            "scoop update", "scoop update playercmd", "winget uninstall PlayercmdDevelopers.playercmd",
                            "scoop uninstall playercmd"], commands
        for address in re.findall(r"https?://\S+", install + text):
            assert not re.search(r"/releases/download/[^/]+/$", address), address
    install, text = manual()
    assert "made without package manifests" in install and "winget install" not in install
    assert "- By hand: download the next zip" in text and "winget upgrade" not in text
    assert "winget uninstall" not in text and "scoop uninstall" not in text and "Scoop" not in text
