"""scripts/release refuses what it cannot use or what would do harm, each time in one line,
with exit code 2 for a bad command line and 1 for anything else, and touches nothing: the
folder around the output is the same, name for name, byte for byte and mode for mode, and
no staging or scratch folder is left."""

import hashlib
import os
import re
import shlex
import shutil
import subprocess

import pytest
from conftest import (BUILD, SOURCE, VERSION, can_mount, commit_all, copy_tree, git, one_line, own_project, release,
                      snapshot, stopped)

BASE = f"https://example.org/playercmd/{VERSION}/"

# A bad command line: refused before anything is installed, built or asked of git.
USAGE = [
    ("unknown option", ["--bogus"], "unknown option --bogus"),
    ("unknown short option", ["-x"], "unknown option -x"),
    ("a word that is no option", ["dist"], "unknown option dist"),
    ("an abbreviated option", ["--url", BASE], "unknown option --url"),
    ("option without its value", ["--out"], "--out needs a value"),
    ("empty value", ["--url-base", ""], "--url-base needs a value"),
    ("empty --from", ["--from", ""], "--from needs a value"),
    ("--timestamp without --sign", ["--timestamp", "https://example.org/tsa"], "--timestamp needs --sign"),
    ("--timestamp no address", ["--sign", "k.pfx", "--timestamp", "not a url"], "'not a url' is no http"),
    ("--homepage without --url-base", ["--homepage", "https://example.org/"], "--homepage needs --url-base"),
    ("--homepage no address", ["--url-base", BASE, "--homepage", "home page"], "'home page' is no http"),
    ("--scoop-bucket without --homepage", ["--url-base", BASE, "--scoop-bucket", "https://example.org/bucket"],
     "--scoop-bucket needs --homepage"),
    ("--scoop-bucket no address", ["--url-base", BASE, "--homepage", "https://example.org/", "--scoop-bucket",
                                   "my bucket"], "'my bucket' is no http"),
    ("url-base not ending in the version", ["--url-base", "https://example.org/playercmd/"],
     "does not end in /" + VERSION + "/"),
    ("url-base of another version", ["--url-base", "https://example.org/playercmd/0.9.0/"], "does not end in /"),
    ("url-base with the version inside a name", ["--url-base", f"https://example.org/x{VERSION}/"],
     "does not end in /"),
    ("url-base of a v-folder of another version", ["--url-base", f"https://example.org/v{VERSION}.1/"],
     "does not end in /"),
] + [(f"url-base {address!r}", ["--url-base", address], "is no http:// or https:// address")
     for address in ("not a url", f"ftp://example.org/{VERSION}/", "https://", f"https://example.org/play cmd/{VERSION}/",
                     f"https://example.org/\tx/{VERSION}/", f"https://example.org/\x7fx/{VERSION}/",
                     # C1 controls, NEL, the Unicode line separator, a direction mark and a wide space
                     f"https://example.org/\x9bx/{VERSION}/", f"https://example.org/\x85x/{VERSION}/",
                     f"https://example.org/\u2028x/{VERSION}/", f"https://example.org/\u202ex/{VERSION}/",
                     f"https://example.org/\u3000x/{VERSION}/",
                     # noncharacters, which no YAML file may hold
                     f"https://example.org/\uffffx/{VERSION}/", f"https://example.org/\ufffex/{VERSION}/",
                     f"https://example.org/\ufdd0x/{VERSION}/", f"https://example.org/\ufdefx/{VERSION}/")] + [
    ("a byte that is no UTF-8", ["--url-base", f"https://example.org/\udcffx/{VERSION}/"],
     f"'https://example.org/\\xffx/{VERSION}/' holds the byte 0xff, which is no UTF-8")] + [
    (f"url-base {address!r}", ["--url-base", address], words) for address, words in (
        (f'https://example.org/a"b/{VERSION}/', "holds a quote or a backslash"),
        (f"https://example.org/a\\b/{VERSION}/", "holds a quote or a backslash"),
        (f"https://me:secret@example.org/{VERSION}/", "holds a user name or password"))]


@pytest.fixture
def stand_ins(tmp_path):
    """Programs that note each call: the release must start none of them for a bad command line."""
    folder = tmp_path / "bin"
    folder.mkdir()
    for tool in ("bash", "cmake", "git", "apt-get", "dpkg-query", "openssl", "osslsigncode"):
        (folder / tool).write_text(f'#!/bin/sh\necho {tool} >>"{tmp_path}/calls"\nexit 1\n')
        (folder / tool).chmod(0o755)
    return folder


@pytest.mark.parametrize("what, arguments, words", USAGE, ids=[row[0] for row in USAGE])
def test_a_bad_command_line_is_refused_first(project, tmp_path, stand_ins, what, arguments, words):
    before = snapshot(tmp_path)
    done = release(project, *arguments, "--out", str(tmp_path / "new"), cwd=tmp_path,
                   env={"PATH": f"{stand_ins}:{os.environ['PATH']}"})
    line = one_line(done)
    assert done.returncode == 2, (what, done.returncode, line)
    assert line.startswith("release: ") and words in line, (what, line)
    assert not (tmp_path / "calls").exists(), f"{what}: ran {(tmp_path / 'calls').read_text()}"
    assert snapshot(tmp_path) == before, what


def test_a_misspelt_option_is_named_alone(project, tmp_path, stand_ins):
    done = release(project, "--url-bas", BASE, "--out", str(tmp_path / "new"), cwd=tmp_path,
                   env={"PATH": f"{stand_ins}:{os.environ['PATH']}"})
    assert done.returncode == 2 and one_line(done) == "release: unknown option --url-bas (see scripts/release --help)"


def test_help_is_no_failure(project):
    done = release(project, "--help")
    assert done.returncode == 0 and done.stdout.startswith("usage: scripts/release "), done
    assert "--url-base" in done.stdout and "PLAYERCMD_SIGN_PASSWORD" in done.stdout


# Setups in a work folder: each gives the --out to use, and the words of the refusal.
def out_holds_a_users_file(work):
    (work / "mine").mkdir()
    (work / "mine" / "thesis.docx").write_bytes(b"my thesis")
    return work / "mine", "holds thesis.docx, and a release goes only into a new folder or an empty one"


def out_under_a_file(work):
    (work / "file").write_text("not a folder\n")
    return work / "file" / "new", f"would be in {work / 'file'}, which is no folder"


def out_under_a_missing_folder(work):
    return work / "missing" / "new", f"would be in {work / 'missing'}, which is no folder: make it first"


NOBODY = 65534


def _as_another_user(path):
    if os.geteuid() != 0:
        pytest.skip("only root can give a folder to another user")
    os.chown(path, NOBODY, NOBODY)


def out_in_another_users_folder(work):
    (work / "theirs").mkdir()
    _as_another_user(work / "theirs")
    return work / "theirs" / "dist", f"{work / 'theirs'} belongs to nobody, and a release is made only under folders"


def out_in_a_folder_that_all_can_change(work):
    (work / "open").mkdir()
    (work / "open").chmod(0o777)
    return work / "open" / "dist", f"{work / 'open'} can be changed by other users (mode 0777)"


def out_an_empty_folder_of_another_user(work):
    (work / "dist").mkdir()
    _as_another_user(work / "dist")
    return work / "dist", f"{work / 'dist'} belongs to nobody, and a release goes only into a new folder or an empty one"


def out_with_a_temp_folder_of_another_user(work):
    (work / "their tmp").mkdir()
    _as_another_user(work / "their tmp")
    return work / "dist", f"{work / 'their tmp'} belongs to nobody", {"TMPDIR": str(work / "their tmp")}


def out_under_a_name_with_a_line_break(work):
    return work / "new\nreleases" / "dist", f"'{work}/new\\x0areleases/dist' holds a line break or another control"


def out_named_too_long(work):
    return work / ("n" * 256), "is longer than its file system allows"


def out_on_a_path_too_long(work):
    """Each name short enough, and the whole path too long for the release's files in it."""
    parent = work
    while len(str(parent)) < 4040:
        parent /= "n" * min(250, 4045 - len(str(parent)))
    parent.mkdir(parents=True)
    return parent / "dist", "is too long for the files of a release in it"


def out_beside_what_cannot_be_written(work):
    """A parent that not even root can write into: the stage is made first, before the build."""
    (work / "stuck").mkdir()
    if subprocess.run(["chattr", "+i", str(work / "stuck")], capture_output=True).returncode != 0:
        pytest.skip("no immutable folder can be made here (not root, or a file system without it)")
    return work / "stuck" / "dist", f"cannot write in {work / 'stuck'}: Operation not permitted"


def out_after_a_link_and_its_parent(work):
    """LINK/../DIR names DIR beside LINK's target, as the kernel resolves it: there it is checked."""
    (work / "deep" / "inner").mkdir(parents=True)
    (work / "link").symlink_to(work / "deep" / "inner")
    (work / "deep" / "dist").mkdir()
    (work / "deep" / "dist" / "thesis.docx").write_bytes(b"my thesis")
    return f"{work}/link/../dist", f"{work}/deep/dist holds thesis.docx, and a release goes only into a new"


def out_two_folders_below_another_users(work):
    """Every folder on the way is checked, not DIR's parent alone."""
    (work / "theirs" / "mine").mkdir(parents=True)
    _as_another_user(work / "theirs")
    return work / "theirs" / "mine" / "dist", f"{work / 'theirs'} belongs to nobody"


def out_two_folders_below_one_that_its_group_can_change(work):
    (work / "shared" / "mine").mkdir(parents=True)
    (work / "shared").chmod(0o775)
    return work / "shared" / "mine" / "dist", f"{work / 'shared'} can be changed by other users (mode 0775)"


def _link_to_mine(work, folder, mode):
    """A link in folder (of that mode) to a folder of this user's: the path to DIR through it."""
    (work / folder).mkdir()
    (work / folder).chmod(mode)
    (work / "mine").mkdir()
    (work / folder / "to").symlink_to(work / "mine")
    return work / folder / "to"


def out_through_a_link_in_a_folder_that_all_can_change(work):
    return _link_to_mine(work, "open", 0o777) / "dist", f"{work / 'open'} can be changed by other users (mode 0777)"


def out_through_another_users_link_in_a_sticky_folder(work):
    link = _link_to_mine(work, "shared", 0o1777)
    if os.geteuid() != 0:
        pytest.skip("only root can give a link to another user")
    os.lchown(link, NOBODY, NOBODY)
    return link / "dist", f"{link} belongs to nobody"


def out_on_a_path_too_long_for_the_stage(work):
    """DIR's own path leaves room for the release's files; its stage's longer name does not."""
    parent = work
    while len(str(parent)) < 4030:
        parent /= "n" * min(250, 4030 - len(str(parent)) - 1)
    parent.mkdir(parents=True)
    return parent / "dist", "is too long for the files of a release in it"


def out_unreadable(work):
    (work / "dist").mkdir()
    (work / "dist" / "mine").write_text("mine\n")
    return work / "dist", f"{work / 'dist'}: Permission denied; nothing was touched", {}, [
        "-P", str(work / "dist"), "-e", "inject=openat:error=EACCES"]


def out_on_a_file_system_that_cannot_rename_without_replacing(work):
    """Tried as the stage is made, before the build."""
    return work / "dist", f"{work} is on a file system that cannot rename without replacing", {}, [
        "-e", "inject=renameat2:error=EINVAL:when=1"]


def _temp_folder(work, name):
    os.mkdir(os.path.join(os.fsencode(work), name))
    return {"TMPDIR": os.fsdecode(os.path.join(os.fsencode(work), name))}


def temp_folder_named_with_a_line_break(work):
    return work / "dist", f"TMPDIR '{work}/t\\x0amp' holds a line break", _temp_folder(work, b"t\nmp")


def temp_folder_named_with_a_byte_that_is_no_utf8(work):
    return work / "dist", f"TMPDIR '{work}/t\\xffmp' holds a line break or another control character, or a byte " \
        "that is no UTF-8", _temp_folder(work, b"t\xffmp")


def temp_folder_that_cannot_be_written(work):
    """Not a silent fall back to /tmp, as Python's own choice of a temporary folder would."""
    environment = _temp_folder(work, b"stuck")
    if subprocess.run(["chattr", "+i", str(work / "stuck")], capture_output=True).returncode != 0:
        pytest.skip("no immutable folder can be made here (not root, or a file system without it)")
    return work / "dist", f"TMPDIR {work / 'stuck'} is no folder that this user can write in", environment


OUT_SETUPS = [out_two_folders_below_another_users, out_two_folders_below_one_that_its_group_can_change,
              out_after_a_link_and_its_parent, out_through_a_link_in_a_folder_that_all_can_change,
              out_through_another_users_link_in_a_sticky_folder, out_on_a_path_too_long_for_the_stage, out_unreadable,
              out_on_a_file_system_that_cannot_rename_without_replacing, temp_folder_named_with_a_line_break,
              temp_folder_named_with_a_byte_that_is_no_utf8, temp_folder_that_cannot_be_written,
              out_holds_a_users_file, out_under_a_file, out_under_a_missing_folder, out_under_a_name_with_a_line_break,
              out_named_too_long, out_on_a_path_too_long, out_beside_what_cannot_be_written,
              out_in_another_users_folder, out_in_a_folder_that_all_can_change, out_an_empty_folder_of_another_user,
              out_with_a_temp_folder_of_another_user]


@pytest.mark.parametrize("setup", OUT_SETUPS, ids=[setup.__name__ for setup in OUT_SETUPS])
def test_an_out_folder_that_cannot_take_a_release_is_refused_before_the_build(project, tmp_path, scratch, setup):
    """Refused before anything is built, installed or started: the exe to ship, given as a
    folder that does not exist, would otherwise be refused first, and the release starts no
    program (no install, no git) but itself."""
    work = tmp_path / "work"
    work.mkdir()
    out, words, *more = setup(work)
    environment, planted = (more + [{}, None])[:2]
    log = tmp_path / "calls.log"
    traced = planted or ["-e", "trace=execve"]
    before = snapshot(work)
    try:
        done = release(project, "--from", str(tmp_path / "no-build"), "--out", str(out), env=environment,
                       prefix=("strace", "-f", "-qq", "-o", str(log), *traced))
    finally:
        for stuck in ("stuck",):
            subprocess.run(["chattr", "-i", str(work / stuck)], capture_output=True)
    line = one_line(done)
    assert done.returncode == 1 and line.startswith("release: ") and words in line, line
    assert snapshot(work) == before
    assert not os.listdir(scratch)
    if not planted:
        started = re.findall(r'execve\("([^"]*)"', log.read_text())
        assert all(path.endswith(("/scripts/release", "/usr/bin/python3")) for path in started), started


def test_a_name_as_long_as_the_file_system_allows_is_taken(project, tmp_path, scratch):
    out = tmp_path / ("n" * 255)
    done = release(project, "--out", str(out))
    assert done.returncode == 0 and (out / "SHA256SUMS").is_file(), done.stderr


def _no_exe(work):
    (work / "half").mkdir()
    return ["--from", str(work / "half")], {}, f"{work / 'half'}/playercmd.exe: No such file or directory; {work / 'new'} is as it was"


def _not_an_exe(work):
    (work / "other").mkdir()
    shutil.copy(BUILD / "VERSION", work / "other")
    shutil.copy(BUILD / "tools" / "raw_start.exe", work / "other" / "playercmd.exe")
    return ["--from", str(work / "other")], {}, "is no exe to ship: "


def _exe_over_its_budget(work):
    """An exe with one problem alone: the check must not want several."""
    (work / "big").mkdir()
    shutil.copy(BUILD / "VERSION", work / "big")
    (work / "big" / "playercmd.exe").write_bytes((BUILD / "playercmd.exe").read_bytes() + bytes(8192))
    return ["--from", str(work / "big")], {}, "is no exe to ship: "


def _epoch(given, words):
    """A SOURCE_DATE_EPOCH that is no date a zip can hold."""
    def setup(work):
        return [], {"SOURCE_DATE_EPOCH": given}, words
    setup.__name__ = f"epoch {given[:12]}"
    return setup


def _a_full_disk(work):
    """The first file of the release cannot be written through to the disk."""
    return [], {}, f": No space left on device; {work / 'new'} is as it was", (
        "strace", "-o", "/dev/null", "-e", "inject=fsync:error=ENOSPC:when=1")


FAILURES = [_no_exe, _not_an_exe, _exe_over_its_budget, _a_full_disk] + [_epoch(given, words) for given, words in (
    ("yesterday", "SOURCE_DATE_EPOCH 'yesterday' is no count of seconds"),
    ("123abc", "SOURCE_DATE_EPOCH '123abc' is no count of seconds"),
    ("-1", "is no count of seconds"),
    ("4354819200", "in 2108 or later"),
    ("9" * 40, "in 2108 or later"))]


@pytest.mark.parametrize("setup", FAILURES, ids=[setup.__name__.strip("_") for setup in FAILURES])
def test_what_cannot_be_released_is_refused_in_one_line(project, tmp_path, scratch, setup):
    work = tmp_path / "work"
    work.mkdir()
    arguments, environment, words, *prefix = setup(work)
    before = snapshot(work)
    done = release(project, *arguments, "--out", str(work / "new"), env=environment, prefix=prefix and prefix[0])
    line = one_line(done)
    assert done.returncode == 1 and line.startswith("release: ") and words in line, line
    assert snapshot(work) == before
    assert not os.listdir(scratch)


def _newer_version(project):
    """A newer commit than the build's: its exe would carry another version, so the build's exe
    is stale, and BUILDINFO would lie about it."""
    cmake = (project / "CMakeLists.txt").read_text().replace(f"VERSION {VERSION}", "VERSION 9.8.7", 1)
    (project / "CMakeLists.txt").write_text(cmake)
    changelog = (project / "CHANGELOG.md").read_text().replace("\n## ", "\n## 9.8.7 - 2026-12-21\n\n- Newer.\n\n## ", 1)
    (project / "CHANGELOG.md").write_text(changelog)


def _a_submodule(project, name="lib"):
    """A commit that holds another repository's commit: its files are in no blob of this one."""
    inner = project / "vendor" / name
    inner.mkdir(parents=True)
    (inner / "lib.h").write_text("#pragma once\n")
    git(inner, "init", "-q")
    commit_all(inner, "the submodule")


def _a_linked_text(project):
    """LICENSE as a link to LICENSE.md: the link's target, not the notice, would ship."""
    (project / "LICENSE").rename(project / "LICENSE.md")
    (project / "LICENSE").symlink_to("LICENSE.md")


def _version_not_committed(project):
    """The next version named in the tree's CMakeLists.txt but not yet committed: the release
    would name the commit's exe after it."""
    cmake = (project / "CMakeLists.txt").read_text().replace(f"VERSION {VERSION}", "VERSION 9.8.7", 1)
    (project / "CMakeLists.txt").write_text(cmake)


# (what, the change committed, the change left in the tree, what is said)
COMMITS = [
    ("a newer version", _newer_version, None, "the exe in {build} is not what commit {commit} builds"),
    ("a submodule", _a_submodule, None, "the commit holds vendor/lib, a commit, which a release cannot build from"),
    ("a submodule named with a line tabulation", lambda project: _a_submodule(project, "li\x0bb"), None,
     "the commit holds vendor/li\\x0bb, a commit, which a release cannot build from"),
    ("a linked text", _a_linked_text, None, "the commit holds LICENSE, a symbolic link, which a release cannot build "
     "from"),
    ("no license", lambda project: (project / "LICENSE").unlink(), None, "the commit has no LICENSE"),
    ("a toolchain file that no package owns", lambda project: (project / "cmake" / "program.cmake").write_text(
        (project / "cmake" / "program.cmake").read_text().replace("${CMAKE_COMMAND}", "/etc/passwd", 1)), None,
     "no Debian package owns /etc/passwd, so BUILDINFO cannot name it"),
    ("no version", lambda project: (project / "CMakeLists.txt").write_text(
        (project / "CMakeLists.txt").read_text().replace(f" VERSION {VERSION}", "", 1)), None,
     "CMakeLists.txt names no version in project(playercmd VERSION ...)"),
    ("a version not committed", lambda project: None, _version_not_committed,
     f"the tree's CMakeLists.txt names version 9.8.7, and its commit {VERSION}: commit the change, or release the "
     "commit as it is"),
]


@pytest.mark.parametrize("what, change, left, words", COMMITS, ids=[row[0] for row in COMMITS])
def test_a_commit_that_does_not_build_the_exe_is_refused(tmp_path, scratch, what, change, left, words):
    changed, commit = own_project(tmp_path / "changed", change, what)
    if left:
        left(changed)
    done = release(changed, "--out", str(tmp_path / "new"))
    line = one_line(done)
    assert done.returncode == 1 and line == f"release: {words.format(build=BUILD, commit=commit)}", line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


def _changelog(change):
    """A change to the project's changelog: change takes and gives its text."""
    def changed(project):
        path = project / "CHANGELOG.md"
        path.write_bytes(change(path.read_text(encoding="utf-8")).encode("utf-8", "surrogateescape"))
    return changed


def _first_section(text, inserted):
    return text.replace("\n## ", f"\n{inserted}## ", 1)


def _second_section(text, inserted):
    first = text.index("\n## ") + 1
    return text[:text.index("\n## ", first)] + f"\n{inserted}" + text[text.index("\n## ", first) + 1:]


CHANGES = "### Added\n- More.\n\n"


def loose(heading):
    return f"CHANGELOG.md lists changes under '{heading}', which names no version and date, and they would ship as " \
           f"{VERSION}: cut a version first"


def newest(heading):
    return f"the newest section of CHANGELOG.md is '{heading}', not {VERSION}"


KEPT = f"## [{VERSION}] - 2026-12-20"
# What the changelog holds, and what the release says of it: None where it is released. Only
# the sections of dated versions and the title's opening paragraphs may say anything.
CHANGELOGS = [
    # Changes under a heading that names no dated version, however it is spelt or placed
    ("changes under Unreleased", lambda text: _first_section(text, f"## Unreleased\n\n{CHANGES}"), loose("Unreleased")),
    ("Unreleased below the version", lambda text: _second_section(text, f"## Unreleased\n\n{CHANGES}"),
     loose("Unreleased")),
    ("Unreleased indented", lambda text: _first_section(text, f" ## Unreleased\n\n{CHANGES}"), loose("Unreleased")),
    ("Unreleased after a byte-order mark", lambda text: f"\ufeff## Unreleased\n\n{CHANGES}" + text,
     loose("Unreleased")),
    ("Unreleased underlined", lambda text: _first_section(text, f"Unreleased\n----------\n\n{CHANGES}"),
     loose("Unreleased")),
    ("[Unreleased]", lambda text: _first_section(text, f"## [Unreleased]\n\n{CHANGES}"), loose("Unreleased")),
    ("Unreleased as a level-one heading", lambda text: _first_section(text, f"# Unreleased\n\n{CHANGES}"),
     loose("Unreleased")),
    ("Unreleased in a block quote", lambda text: _first_section(text, "> ## Unreleased\n>\n> - More.\n\n"),
     loose("Changelog")),
    ("Unreleased as a link", lambda text: _first_section(text, f"## [Unreleased](https://example.org/)\n\n{CHANGES}"),
     loose("Unreleased")),
    ("Unreleased with closing marks", lambda text: _first_section(text, f"## Unreleased ##\n\n{CHANGES}"),
     loose("Unreleased")),
    ("an HTML heading", lambda text: _first_section(text, "<h2>Unreleased</h2>\n\n- More.\n\n"),
     loose("<h2>Unreleased</h2>")),
    ("an HTML block with changes", lambda text: _first_section(text, "<ul><li>More.</li></ul>\n\n"),
     loose("<ul><li>More.</li></ul>")),
    ("a character reference inside", lambda text: _first_section(text, "# Un&#8203;released\n\n- More.\n\n"),
     loose("Un\\u200breleased")),
    ("a Cyrillic letter inside", lambda text: _first_section(text, "### Unr\u0435leased\n\n- More.\n\n"),
     loose("Unr\u0435leased")),
    ("a soft hyphen inside, below the version", lambda text: _second_section(text, "## Un\u00adreleased\n\n- More.\n\n"),
     loose("Un\\xadreleased")),
    ("a line tabulation inside", lambda text: _first_section(text, "## Un\x0breleased\n\n- More.\n\n"),
     loose("Un\\x0breleased")),
    ("a paragraph under another heading", lambda text: _first_section(text, "## Notes\n\nMore.\n\n"), loose("Notes")),
    ("a list under the title", lambda text: text.replace("\n## ", "\n- More.\n\n## ", 1), loose("Changelog")),
    ("the version undated", lambda text: text.replace(f"## {VERSION} - ", f"## {VERSION} - Unreleased\n\n<!-- ", 1)
     .replace("\n### Added", " -->\n### Added", 1), loose(f"{VERSION} - Unreleased")),
    # What is released: a heading with nothing under it, and Keep a Changelog's own forms
    ("Unreleased with only a comment", lambda text: _first_section(text, "## Unreleased\n\n<!-- next -->\n\n"), None),
    ("an empty [Unreleased]", lambda text: _first_section(text, "## [Unreleased]\n\n"), None),
    ("the version in brackets", lambda text: text.replace(f"## {VERSION} - 2026-12-20", KEPT, 1), None),
    ("the version in brackets, linked", lambda text: text.replace(f"## {VERSION} - 2026-12-20", KEPT, 1) +
     f"\n[{VERSION}]: https://example.org/compare/1.4.0...{VERSION}\n", None),
    # Another version newest
    ("another version newest", lambda text: _first_section(text, "## 9.9.9 - 2027-01-01\n\n- Later.\n\n"),
     newest("9.9.9 - 2027-01-01")),
    ("a newer version as a lower heading", lambda text: _first_section(text, "### 9.9.9 - 2027-01-01\n\n- Later.\n\n"),
     newest("9.9.9 - 2027-01-01")),
    ("a version that starts with this one", lambda text: _first_section(text, f"## {VERSION}1 - 2027-01-01\n\n"),
     newest(f"{VERSION}1 - 2027-01-01")),
    ("a newest heading with an escape", lambda text: _first_section(text, "## 9.9.9 - 2027-01-01\x1b[1A\n\n"),
     newest("9.9.9 - 2027-01-01\\x1b[1A")),
    ("no UTF-8", lambda text: _first_section(text, "## Unreleased\n\n- \udcff\n\n"),
     "'utf-8' codec can't decode byte 0xff"),
]


@pytest.mark.parametrize("what, change, words", CHANGELOGS, ids=[row[0] for row in CHANGELOGS])
def test_changes_that_no_version_names_are_refused_before_the_build(tmp_path, scratch, what, change, words):
    """A commit whose changelog does not end in the version it would ship, as a reader sees it,
    is refused before anything is built (the exe to ship, given as a folder that does not
    exist, would be refused first)."""
    project, _ = own_project(tmp_path / "project", _changelog(change))
    if words is None:
        done = release(project, "--out", str(tmp_path / "new"))
        assert done.returncode == 0, done.stderr
        return
    done = release(project, "--from", str(tmp_path / "no-build"), "--out", str(tmp_path / "new"))
    line = one_line(done)
    assert done.returncode == 1 and words in line, line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


def test_a_snapshot_says_everywhere_that_it_is_no_release(tmp_path, scratch):
    """Made with --snapshot, a commit with changes under Unreleased is released as
    VERSION-snapshot, with those changes as its release notes."""
    project, _ = own_project(tmp_path / "project", _changelog(CHANGELOGS[0][1]))
    snapshot_version = f"{VERSION}-snapshot"
    done = release(project, "--snapshot", "--url-base", f"https://example.org/playercmd/{snapshot_version}/",
                   "--out", str(tmp_path / "new"))
    assert done.returncode == 0, done.stderr
    made = tmp_path / "new"
    assert f"playercmd-{snapshot_version}-win32.zip" in os.listdir(made)
    assert (made / "BUILDINFO").read_text().startswith(f"version: {snapshot_version}\n")
    assert f"This manual is for playercmd {snapshot_version}, a trial build" in (made / "README.txt").read_text()
    for manifest in [*(made / "winget").iterdir(), made / "scoop" / "playercmd.json"]:
        assert snapshot_version in manifest.read_text() and f"{VERSION}\n" not in manifest.read_text(), manifest
    locale = (made / "winget" / "PlayercmdDevelopers.playercmd.locale.en-US.yaml").read_text()
    assert 'ReleaseNotes: "Added:\\n- More."' in locale, locale


def test_a_tree_inside_another_repository_is_no_checkout(tmp_path, scratch):
    """Unpacked inside a repository of someone else's, the tree takes nothing from it: the
    release wants SOURCE_DATE_EPOCH, and then says that the commit is unknown."""
    outer = tmp_path / "outer"
    (outer / "unpacked").mkdir(parents=True)
    (outer / "theirs.txt").write_text("someone else's project\n")
    git(outer, "init", "-q")
    commit_all(outer, "their commit", when=1500000000)
    inner = copy_tree(outer / "unpacked")

    done = release(inner, "--out", str(tmp_path / "new"))
    assert done.returncode == 1 and one_line(done) == \
        "release: no git checkout to date the release from: set SOURCE_DATE_EPOCH", done.stderr

    done = release(inner, "--out", str(tmp_path / "new"), env={"SOURCE_DATE_EPOCH": "1700000000"})
    assert done.returncode == 0, done.stderr
    fields = dict(line.split(": ", 1) for line in (tmp_path / "new" / "BUILDINFO").read_text().splitlines())
    assert fields["commit"] == "unknown", fields
    assert fields["SOURCE_DATE_EPOCH"].startswith("1700000000 "), fields
    assert not os.listdir(scratch)


# The fourth program that a release of a tree starts, once the tree is read: the tree's own build
# (after the listing of the packages, the install and git's look for a checkout).
AFTER_THE_READ = "clone,vfork:when=4"


def test_a_tree_changed_during_the_run_is_not_shipped_as_it_was(tmp_path, scratch):
    """A tree that is no checkout is read once: an edit made meanwhile reaches the exe that the
    tree's build gives, and not the proof build or what is said of the release, so the two
    exes differ and nothing ships."""
    tree = copy_tree(tmp_path / "tree")
    cmake = tree / "CMakeLists.txt"
    done = stopped([str(tree / "scripts" / "release"), "--out", str(tmp_path / "new")], AFTER_THE_READ,
                   lambda: cmake.write_text(cmake.read_text().replace(f"VERSION {VERSION}", "VERSION 9.8.7", 1)),
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    assert done.returncode == 1 and one_line(done) == \
        f"release: the exe in {tree / 'build' / 'win32'} is not what the tree builds", done.stderr
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


def _a_linked_readme(tree):
    (tree / "docs").mkdir()
    (tree / "README.md").rename(tree / "docs" / "README.md")
    (tree / "README.md").symlink_to("docs/README.md")


def _builds_and_releases_in_it(tree):
    """What builds and releases leave at the top of a tree, none of it source: a Wine prefix's
    link, a pipe, a stage."""
    for folder in ("build/win32/wine", "dist", ".playercmd-release-unfinished.left/release"):
        (tree / folder).mkdir(parents=True)
    (tree / "build" / "win32" / "wine" / "dosdevices").symlink_to("/")
    os.mkfifo(tree / "dist" / "player.fifo")


# (what, the change to a tree that is no checkout, what is said, or None where it is released)
TREES = [
    ("a link", _a_linked_readme, "the tree holds README.md, a symbolic link, which a release cannot build from"),
    ("a named pipe", lambda tree: os.mkfifo(tree / "player.fifo"),
     "the tree holds player.fifo, no file or folder, which a release cannot build from"),
    ("builds and releases in it", _builds_and_releases_in_it, None),
]


@pytest.mark.parametrize("what, change, words", TREES, ids=[row[0] for row in TREES])
def test_a_tree_is_read_as_its_source_alone(tmp_path, scratch, what, change, words):
    tree = copy_tree(tmp_path / "tree")
    change(tree)
    done = release(tree, "--out", str(tmp_path / "new"), env={"SOURCE_DATE_EPOCH": "1700000000"}, timeout=120)
    if words:
        assert done.returncode == 1 and one_line(done) == f"release: {words}", done.stderr
    else:
        assert done.returncode == 0, done.stderr


def test_a_checkout_of_another_user_is_refused_with_the_way_out(project, tmp_path, scratch):
    """git will not read a repository that another user owns, as a checkout mounted into a
    container is: the release says so and how to trust it, rather than taking the tree for no
    checkout."""
    theirs = tmp_path / "their\x0btree"
    shutil.copytree(project, theirs, symlinks=True)
    for folder, folders, files in os.walk(theirs):
        for name in [folder, *(os.path.join(folder, entry) for entry in folders + files)]:
            os.lchown(name, 65534, 65534)
    done = release(theirs, "--out", str(tmp_path / "new"), env={"SOURCE_DATE_EPOCH": "1700000000"})
    line = one_line(done)
    assert done.returncode == 1 and "is a git checkout owned by another user" in line, line
    assert line.endswith(f"git config --global --add safe.directory '{tmp_path}/their\\x0btree'"), line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


# A smudge filter that would build another exe, where git applied it.
PLANTED = {"filter.planted.smudge": "sed s/v1.x/v9.x/"}


def _planted_in_the_checkout(project):
    (project / ".git" / "info" / "attributes").write_text("*.h filter=planted\n")
    for key, value in PLANTED.items():
        git(project, "config", key, value)


def _a_replace_ref(project):
    """HEAD replaced by a commit whose tree holds another window class."""
    header = project / "dispatch" / "dispatch.h"
    original = header.read_text()
    header.write_text(original.replace("v1.x", "v9.x"))
    git(project, "add", str(header))
    tree = git(project, "write-tree").strip()
    other = git(project, "-c", "user.name=Test", "-c", "user.email=test@example.org", "commit-tree", tree, "-p",
                "HEAD", "-m", "another exe").strip()
    git(project, "replace", "HEAD", other)
    header.write_text(original)
    git(project, "add", str(header))


def _environment_planted(tmp_path):
    attributes = tmp_path / "attributes"
    attributes.write_text("*.h filter=planted\n")
    pairs = [*PLANTED.items(), ("core.attributesFile", str(attributes))]
    found = {"GIT_CONFIG_COUNT": str(len(pairs))}
    for index, (key, value) in enumerate(pairs):
        found.update({f"GIT_CONFIG_KEY_{index}": key, f"GIT_CONFIG_VALUE_{index}": value})
    return found


def _stand_in_cmake(tmp_path):
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "cmake").write_text("#!/bin/sh\necho the caller\\'s cmake >&2\nexit 1\n")
    (tmp_path / "bin" / "cmake").chmod(0o755)
    return {"PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}", "CXXFLAGS": "-fno-such-flag",
            "LDFLAGS": "-Wl,--no-gc-sections", "CPATH": str(tmp_path), "CMAKE_CXX_COMPILER_LAUNCHER": "/bin/false"}


# What the caller's environment, git configuration or checkout holds that would build another
# exe, and whether the release builds the shipped exe itself too.
PLANTS = [
    ("compiler flags and PATH, both builds", None, _stand_in_cmake, False),
    ("GIT_CONFIG_* with a filter and core.attributesFile", None, _environment_planted, True),
    (".git/info/attributes and the checkout's filter", _planted_in_the_checkout, lambda tmp_path: {}, True),
    ("a replace ref", _a_replace_ref, lambda tmp_path: {}, True),
    ("PYTHONINSPECT", None, lambda tmp_path: {"PYTHONINSPECT": "1", "PYTHONPATH": str(tmp_path)}, True),
]


@pytest.mark.parametrize("what, change, environment, given", PLANTS, ids=[row[0] for row in PLANTS])
def test_nothing_of_the_caller_changes_what_is_built(project, tmp_path, scratch, what, change, environment, given):
    """BUILDINFO's command in a clean shell gives the exe: the release's builds, and the git
    that reads the commit, see nothing of the caller that would make another."""
    if change:
        project, _ = own_project(tmp_path / "project")
        change(project)
    done = release(project, "--out", str(tmp_path / "new"), env=environment(tmp_path),
                   **({} if given else {"from_build": None}))
    assert done.returncode == 0 and "Traceback" not in done.stderr, (what, done.stderr)
    fields = dict(line.split(": ", 1) for line in (tmp_path / "new" / "BUILDINFO").read_text().splitlines())
    plain = hashlib.sha256((BUILD / "playercmd.exe").read_bytes()).hexdigest()
    assert fields["playercmd.exe SHA-256 as built"] == fields["playercmd.exe SHA-256 as shipped"] == plain, what
    assert fields["commit"] == git(project, "rev-parse", "HEAD").strip(), what


def test_the_release_starts_with_the_standard_library_alone():
    """On a machine with Python alone (the release job's container), the release must get as far
    as installing what it needs: nothing it imports before then may be a Debian module."""
    blocked = "import sys; sys.modules.update(markdown_it=None, pefile=None, yaml=None); sys.path.insert(0, sys.argv[1])"
    done = subprocess.run(["/usr/bin/python3", "-I", "-B", "-c", f"{blocked}; import release.cli", str(SOURCE)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_a_release_that_cannot_start_says_so_in_one_line(tmp_path, scratch):
    """A tree whose release code does not even import: one line, no traceback."""
    def broken(project):
        (project / "release" / "urls.py").write_text("def is_url(:\n")

    project, _ = own_project(tmp_path / "broken", broken, "a broken release program")
    done = release(project, "--out", str(tmp_path / "new"))
    line = one_line(done)
    assert done.returncode == 1 and line.startswith("release: cannot start: "), line
    assert not (tmp_path / "new").exists()


def test_a_failed_build_ends_in_the_release_line(tmp_path, scratch):
    """Without --from the release builds the exe first; a source that does not compile ends the
    run with the build's own output and then one line in the release's name."""
    def broken(project):
        (project / "arguments" / "integer.cpp").write_text("this is no C++\n")

    project, _ = own_project(tmp_path / "broken", broken, "a source that does not compile")
    done = subprocess.run([str(project / "scripts" / "release"), "--out", str(tmp_path / "new")], cwd=project,
                          capture_output=True, text=True)
    last = done.stderr.splitlines()[-1:]
    assert done.returncode == 1 and last == ["release: building the win32 preset failed (its output is above)"], \
        done.stderr[-2000:]
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


def test_a_proof_build_that_fails_says_the_builds_first_error(tmp_path, scratch):
    """The shipped exe is given, but the commit does not compile: the line is the compiler's
    first error, not an exit code."""
    def broken(project):
        (project / "arguments" / "integer.cpp").write_text("this is no C++\n")

    project, commit = own_project(tmp_path / "broken", broken, "a source that does not compile")
    done = release(project, "--out", str(tmp_path / "new"))
    line = one_line(done)
    assert done.returncode == 1 and line.startswith(f"release: building commit {commit} afresh failed: "), line
    assert "integer.cpp" in line and "error" in line and "exit code" not in line, line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


@pytest.mark.parametrize("case", ["mount point", "bind mount", "read-only parent"])
def test_an_out_that_no_rename_can_reach_is_refused_first(project, tmp_path, scratch, case):
    """A mount point cannot be replaced by a rename, and a read-only file system takes no new
    release: either is refused before the build, in a mount namespace of the test's own. The
    bind mount's path holds a blank, which the mount table writes as \\040."""
    work = tmp_path / "work"
    dist = work / "my dist"
    dist.mkdir(parents=True)
    if not can_mount(dist):
        pytest.skip("no file system can be mounted here (not root, or in a container or chroot)")
    quoted, words = shlex.quote(str(dist)), "is a mount point"
    if case == "mount point":
        mount = f"mount -t tmpfs tmpfs {quoted}"
    elif case == "bind mount":  # of a folder on the same file system, which its device number cannot tell
        mount = f"mount --bind {quoted} {quoted}"
    else:
        mount, words = f"mount -t tmpfs -o ro tmpfs {shlex.quote(str(work))}", f"cannot write in {work}"
    done = release(project, "--from", str(tmp_path / "no-build"), "--out", str(dist),
                   prefix=("unshare", "--mount", "sh", "-c", f'{mount} && exec "$@"', "sh"))
    line = one_line(done)
    assert done.returncode == 1 and words in line, line
    assert not os.listdir(scratch)


def test_every_address_form_that_the_release_job_passes_is_taken():
    """The url-base that the GitHub release job passes, a v-folder, and a GitHub home page
    written without its last slash."""
    from release.cli import _parse
    from release.urls import github_repository
    base = f"https://github.com/someone/playercmd/releases/download/v{VERSION}/"
    options = _parse(["--url-base", base, "--homepage", "https://github.com/someone/playercmd"], VERSION)
    assert options.version_url == base
    assert github_repository("https://github.com/someone/playercmd") == "https://github.com/someone/playercmd/"
    # An @ in the path names no user: only one before the host does.
    team = f"https://example.org/@team/playercmd/{VERSION}/"
    assert _parse(["--url-base", team], VERSION).version_url == team


def test_the_release_leaves_nothing_in_the_tree_it_releases(project, tmp_path):
    # Empty, Python's own switch is off, as it is on a user's machine: the release must not
    # write its caches into the tree all the same.
    done = release(project, "--out", str(tmp_path / "new"), env={"PYTHONDONTWRITEBYTECODE": ""})
    assert done.returncode == 0, done.stderr
    assert not list(project.rglob("__pycache__")), "Python's caches were written into the tree"
    assert git(project, "status", "--porcelain", "--ignored").strip() in ("", "!! build/"), \
        git(project, "status", "--porcelain", "--ignored")


def test_a_release_started_through_a_link_runs(project, tmp_path):
    """From a folder of the user's own commands, such as ~/bin."""
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "release").symlink_to(project / "scripts" / "release")
    done = subprocess.run([str(tmp_path / "bin" / "release"), "--from", str(BUILD), "--out", str(tmp_path / "new")],
                          cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout.endswith(f"the release is in place at {tmp_path / 'new'}\n"), \
        done.stderr
