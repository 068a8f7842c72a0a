"""scripts/release refuses what it cannot use or what would do harm, each time in one line,
with exit code 2 for a bad command line and 1 for anything else, and touches nothing: the
folder around the output is the same, name for name, byte for byte and mode for mode, and
no staging or scratch folder is left."""

import hashlib
import os
import shutil
import subprocess

import pytest
from conftest import BUILD, VERSION, commit_all, copy_tree, git, one_line, own_project, release, snapshot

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
                     # noncharacters, which no YAML file may hold, and a byte that is no UTF-8
                     f"https://example.org/\uffffx/{VERSION}/", f"https://example.org/\ufffex/{VERSION}/",
                     f"https://example.org/\ufdd0x/{VERSION}/", f"https://example.org/\udcffx/{VERSION}/")]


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


def _user_folder(work):
    mine = work / "mine"
    (mine / "photos").mkdir(parents=True)
    (mine / "photos" / "beach.jpg").write_bytes(b"\xff\xd8 a photo")
    (mine / "thesis.docx").write_bytes(b"my thesis")
    (mine / "SHA256SUMS").write_text("my own sums\n")
    return mine


def _release_like(work, extra):
    """A folder that looks like a release but for one entry."""
    folder = work / "almost"
    (folder / "winget").mkdir(parents=True)
    (folder / "scoop").mkdir()
    for name in ("SHA256SUMS", "BUILDINFO", "playercmd.exe", f"playercmd-{VERSION}-win32.zip",
                 "winget/PlayercmdDevelopers.playercmd.yaml", "scoop/playercmd.json"):
        (folder / name).write_text("from a release\n")
    extra(folder)
    return folder


# Setups in a work folder: each gives the --out to use, and the words of the refusal.
def out_of_user_files(work):
    return _user_folder(work), "holds " + str(work / "mine" / "photos") + ", which no release writes"


def out_is_a_file(work):
    (work / "file").write_text("not a folder\n")
    return work / "file", "is not a folder"


def out_is_a_link(work):
    (work / "elsewhere").mkdir()
    (work / "link").symlink_to(work / "elsewhere")
    return work / "link", "is a symbolic link"


def out_holds_a_link(work):
    folder = _release_like(work, lambda folder: (folder / "BUILDINFO").unlink() or
                           (folder / "BUILDINFO").symlink_to("/etc/passwd"))
    return folder, "BUILDINFO (a symbolic link)"


def out_holds_a_stray_manifest(work):
    folder = _release_like(work, lambda folder: (folder / "winget" / "notes.yaml").write_text("mine\n"))
    return folder, "winget/notes.yaml, which no release writes"


def out_holds_a_folder_by_a_file_name(work):
    folder = _release_like(work, lambda folder: (folder / "README.txt").mkdir())
    return folder, "README.txt, which no release writes"


def out_holds_a_folder_in_winget(work):
    folder = _release_like(work, lambda folder: (folder / "winget" / "PlayercmdDevelopers.playercmd.yaml").unlink() or
                           (folder / "winget" / "PlayercmdDevelopers.playercmd.yaml").mkdir())
    return folder, "winget/PlayercmdDevelopers.playercmd.yaml, which no release writes"


def out_holds_a_link_in_winget(work):
    folder = _release_like(work, lambda folder: (folder / "winget" / "PlayercmdDevelopers.playercmd.yaml").unlink() or
                           (folder / "winget" / "PlayercmdDevelopers.playercmd.yaml").symlink_to("/etc/passwd"))
    return folder, "PlayercmdDevelopers.playercmd.yaml (a symbolic link)"


def out_holds_a_fifo_by_a_file_name(work):
    folder = _release_like(work, lambda folder: (folder / "BUILDINFO").unlink() or os.mkfifo(folder / "BUILDINFO"))
    return folder, "BUILDINFO, which no release writes"


def out_holds_a_copy_of_the_zip(work):
    folder = _release_like(work, lambda folder: (folder / f"playercmd-{VERSION}-win32.zip.bak").write_text("mine\n"))
    return folder, f"playercmd-{VERSION}-win32.zip.bak, which no release writes"


def out_under_a_file(work):
    (work / "file").write_text("not a folder\n")
    return work / "file" / "new", f"would be under {work / 'file'}, which is no folder"


def out_named_with_a_line_break(work):
    return work / "new\nrelease", "holds a line break or another control character"


def out_named_too_long(work):
    return work / ("n" * 300), "is longer than its file system allows"


def out_under_a_name_too_long(work):
    return work / ("n" * 300) / "dist", "is longer than its file system allows"


OUT_SETUPS = [out_under_a_name_too_long, out_of_user_files, out_is_a_file, out_is_a_link, out_holds_a_link, out_holds_a_stray_manifest,
              out_holds_a_folder_by_a_file_name, out_holds_a_folder_in_winget, out_holds_a_link_in_winget,
              out_holds_a_fifo_by_a_file_name, out_holds_a_copy_of_the_zip, out_under_a_file,
              out_named_with_a_line_break, out_named_too_long]


@pytest.mark.parametrize("setup", OUT_SETUPS, ids=[setup.__name__ for setup in OUT_SETUPS])
def test_an_out_folder_that_is_no_earlier_release_is_left_alone(project, tmp_path, scratch, setup):
    work = tmp_path / "work"
    work.mkdir()
    out, words = setup(work)
    before = snapshot(work)
    done = release(project, "--out", str(out))
    line = one_line(done)
    assert done.returncode == 1 and line.startswith("release: ") and words in line, line
    assert snapshot(work) == before
    assert not os.listdir(scratch)


def _not_a_build(work):
    (work / "not-a-build").mkdir()
    return ["--from", str(work / "not-a-build")], {}, "has no VERSION file"


def _no_exe(work):
    (work / "half").mkdir()
    shutil.copy(BUILD / "VERSION", work / "half")
    return ["--from", str(work / "half")], {}, "has no playercmd.exe file"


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


def _epoch_no_number(work):
    return [], {"SOURCE_DATE_EPOCH": "yesterday"}, "SOURCE_DATE_EPOCH 'yesterday' is no count of seconds"


def _epoch_trailing_letters(work):
    return [], {"SOURCE_DATE_EPOCH": "123abc"}, "SOURCE_DATE_EPOCH '123abc' is no count of seconds"


def _epoch_negative(work):
    return [], {"SOURCE_DATE_EPOCH": "-1"}, "is no count of seconds"


def _epoch_2108(work):
    return [], {"SOURCE_DATE_EPOCH": "4354819200"}, "in 2108 or later"


def _epoch_far(work):
    return [], {"SOURCE_DATE_EPOCH": "9" * 40}, "in 2108 or later"


FAILURES = [_not_a_build, _no_exe, _not_an_exe, _exe_over_its_budget, _epoch_no_number, _epoch_trailing_letters, _epoch_negative,
            _epoch_2108, _epoch_far]


@pytest.mark.parametrize("setup", FAILURES, ids=[setup.__name__.strip("_") for setup in FAILURES])
def test_what_cannot_be_released_is_refused_in_one_line(project, tmp_path, scratch, setup):
    work = tmp_path / "work"
    work.mkdir()
    arguments, environment, words = setup(work)
    before = snapshot(work)
    done = release(project, *arguments, "--out", str(work / "new"), env=environment)
    line = one_line(done)
    assert done.returncode == 1 and line.startswith("release: ") and words in line, line
    assert snapshot(work) == before
    assert not os.listdir(scratch)


def test_an_exe_that_the_commit_does_not_build_is_refused(project, tmp_path, scratch):
    """A newer commit than the build's: its exe would carry another version, so the build's
    exe is stale, and BUILDINFO would lie about it."""
    def newer_version(project):
        cmake = (project / "CMakeLists.txt").read_text().replace(f"VERSION {VERSION}", "VERSION 9.8.7", 1)
        (project / "CMakeLists.txt").write_text(cmake)
        changelog = (project / "CHANGELOG.md").read_text().replace("\n## ", "\n## 9.8.7 - 2026-12-21\n\n- Newer.\n\n## ", 1)
        (project / "CHANGELOG.md").write_text(changelog)

    newer, commit = own_project(tmp_path / "newer", newer_version, "a newer version")
    done = release(newer, "--out", str(tmp_path / "new"))
    line = one_line(done)
    assert done.returncode == 1 and line == f"release: the exe in {BUILD} is not what commit {commit} builds", line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


def _unreleased(project):
    changelog = (project / "CHANGELOG.md").read_text()
    (project / "CHANGELOG.md").write_text(changelog.replace("\n## ", "\n## Unreleased\n\n### Added\n- More.\n\n## ", 1))


def _another_newest(project):
    changelog = (project / "CHANGELOG.md").read_text()
    (project / "CHANGELOG.md").write_text(changelog.replace("\n## ", "\n## 9.9.9 - 2027-01-01\n\n- Later.\n\n## ", 1))


@pytest.mark.parametrize("change, words", [
    (_unreleased, f"CHANGELOG.md lists changes under Unreleased, which would ship as {VERSION}: cut a version first"),
    (_another_newest, f"the newest section of CHANGELOG.md is '9.9.9 - 2027-01-01', not {VERSION}"),
], ids=["changes under Unreleased", "another version newest"])
def test_changes_that_no_version_names_are_refused_or_a_snapshot(tmp_path, scratch, change, words):
    """A commit whose changelog does not end in the version it would ship is refused before
    anything is built; as a snapshot it is made, and says everywhere that it is no release."""
    project, _ = own_project(tmp_path / "project", change)
    done = release(project, "--out", str(tmp_path / "new"))
    line = one_line(done)
    assert done.returncode == 1 and words in line and "--snapshot" in line, line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)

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
    assert fields["commit"] == "unknown" and fields["tree"] == "unknown", fields
    assert fields["SOURCE_DATE_EPOCH"].startswith("1700000000 "), fields
    assert not os.listdir(scratch)


def test_a_checkout_of_another_user_is_refused_with_the_way_out(project, tmp_path, scratch):
    """git will not read a repository that another user owns, as a checkout mounted into a
    container is: the release says so and how to trust it, rather than taking the tree for no
    checkout."""
    theirs = tmp_path / "theirs"
    shutil.copytree(project, theirs, symlinks=True)
    for folder, folders, files in os.walk(theirs):
        for name in [folder, *(os.path.join(folder, entry) for entry in folders + files)]:
            os.lchown(name, 65534, 65534)
    done = release(theirs, "--out", str(tmp_path / "new"), env={"SOURCE_DATE_EPOCH": "1700000000"})
    line = one_line(done)
    assert done.returncode == 1 and "is a git checkout owned by another user" in line, line
    assert line.endswith(f"git config --global --add safe.directory {theirs}"), line
    assert not (tmp_path / "new").exists() and not os.listdir(scratch)


def test_what_the_compilers_read_from_the_environment_changes_nothing(project, tmp_path, scratch):
    """Flags and a compiler launcher in the environment would build another exe than BUILDINFO's
    command does in a clean shell: the release builds without them, so its proof build gives the
    very exe that the plain command gives."""
    done = release(project, "--out", str(tmp_path / "new"),
                   env={"CXXFLAGS": "-fno-inline", "LDFLAGS": "-Wl,--no-gc-sections", "CPATH": str(tmp_path),
                        "CMAKE_CXX_COMPILER_LAUNCHER": "/bin/false"})
    assert done.returncode == 0, done.stderr
    fields = dict(line.split(": ", 1) for line in (tmp_path / "new" / "BUILDINFO").read_text().splitlines())
    plain = hashlib.sha256((BUILD / "playercmd.exe").read_bytes()).hexdigest()
    assert fields["playercmd.exe SHA-256 as built"] == plain, fields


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


def _can_mount(folder):
    """Whether a file system can be mounted in a mount namespace of the test's own: root can,
    unless a container (such as GitHub's debian:12 job) or a chroot withholds it."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "--mount", "mount", "-t", "tmpfs", "tmpfs", str(folder)], capture_output=True)
    return probe.returncode == 0


@pytest.mark.parametrize("case", ["mount point", "bind mount", "read-only parent"])
def test_an_out_that_cannot_be_swapped_is_refused_first(project, tmp_path, scratch, case):
    """A mount point cannot be swapped for another folder, and a read-only file system takes no
    new release: either is refused before the build, in a mount namespace of the test's own."""
    work = tmp_path / "work"
    (work / "dist").mkdir(parents=True)
    if not _can_mount(work / "dist"):
        pytest.skip("no file system can be mounted here (not root, or in a container or chroot)")
    if case == "mount point":
        mount, out, words = f"mount -t tmpfs tmpfs {work / 'dist'}", work / "dist", "is a mount point"
    elif case == "bind mount":  # of a folder on the same file system, which its device number cannot tell
        mount, out, words = f"mount --bind {work / 'dist'} {work / 'dist'}", work / "dist", "is a mount point"
    else:
        mount, out, words = f"mount -t tmpfs -o ro tmpfs {work}", work / "dist", f"cannot write in {work}"
    done = release(project, "--out", str(out), prefix=("unshare", "--mount", "sh", "-c", f'{mount} && exec "$@"', "sh"))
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


def test_the_release_leaves_nothing_in_the_tree_it_releases(project, tmp_path):
    # Empty, Python's own switch is off, as it is on a user's machine: the release must not
    # write its caches into the tree all the same.
    done = release(project, "--out", str(tmp_path / "new"), env={"PYTHONDONTWRITEBYTECODE": ""})
    assert done.returncode == 0, done.stderr
    assert not list(project.rglob("__pycache__")), "Python's caches were written into the tree"
    assert git(project, "status", "--porcelain", "--ignored").strip() in ("", "!! build/"), \
        git(project, "status", "--porcelain", "--ignored")
