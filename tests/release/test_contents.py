"""What an unsigned release holds, read entry by entry: the zip's entries in order, deflated,
dated from the commit in UTC, readable by all, the texts with Windows line endings and
otherwise the commit's; SHA256SUMS exactly; and BUILDINFO field by field against git, dpkg
and the build's own record of its toolchain. Made from another folder with relative paths
under umask 077, the release lands where the caller meant, readable by all. The same inputs
give the same bytes in any time zone, and an epoch before 1980 is moved up to 1980."""

import calendar
import hashlib
import io
import itertools
import os
import platform
import re
import shutil
import stat
import struct
import subprocess
import sys
import time
import zipfile

import pytest
from conftest import BUILD, COMMIT_TIME, VERSION, ZIP, git, release

TEXTS = ["README.txt", "LICENSE.txt", "CHANGELOG.txt"]
# Words that belong to building on Linux, never to the manual of a Windows user.
DEVELOPER_WORDS = re.compile(r"scripts/|\bDebian\b|\bapt\b|\bWine\b|\bcmake\b|DEVELOPING", re.I)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture(scope="module")
def made(project, tmp_path_factory):
    """One release, made from another folder with relative paths under umask 077."""
    caller = tmp_path_factory.mktemp("caller")
    (caller / "the-build").symlink_to(BUILD)
    done = release(project, "--from", "the-build", "--out", "rel", cwd=caller, prefix=("sh", "-c", 'umask 077 && exec "$0" "$@"'))
    assert done.returncode == 0, done.stderr
    return caller / "rel"


def test_lands_where_the_caller_meant_readable_by_all(made):
    for folder, _, files in os.walk(made):
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o755, folder
        for name in files:
            assert stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode) == 0o644, name
    assert sorted(os.listdir(made)) == sorted(["BUILDINFO", "SHA256SUMS", "playercmd.exe", ZIP, *TEXTS])


def zip_entries(path):
    with zipfile.ZipFile(path) as zipped:
        return [(entry, zipped.read(entry)) for entry in zipped.infolist()]


def test_the_zip_holds_the_exe_and_the_commits_texts(made, project):
    entries = zip_entries(made / ZIP)
    assert [entry.filename for entry, _ in entries] == ["playercmd.exe", *TEXTS]
    # 09:02:03 UTC, to the two seconds a zip can tell: never the local time of the machine.
    want = time.gmtime(COMMIT_TIME)[:5] + (2,)
    for entry, data in entries:
        assert entry.date_time == want, (entry.filename, entry.date_time)
        assert entry.compress_type == zipfile.ZIP_DEFLATED, entry.filename
        mode = entry.external_attr >> 16
        assert stat.S_ISREG(mode) and stat.S_IMODE(mode) == 0o644, (entry.filename, oct(mode))
    contents = {entry.filename: data for entry, data in entries}
    assert contents["playercmd.exe"] == (BUILD / "playercmd.exe").read_bytes() == (made / "playercmd.exe").read_bytes()
    for name in TEXTS:
        text = contents[name]
        assert text.count(b"\n") > 0 and text.count(b"\n") == text.count(b"\r\n"), f"{name}: a line without CRLF"
        assert b"\r\r" not in text, name
        assert (made / name).read_bytes() == text, f"{name} beside the zip is not the zip's"
    assert contents["LICENSE.txt"].replace(b"\r\n", b"\n") == git(project, "show", "HEAD:LICENSE").encode()


def test_the_zip_carries_the_instant_for_windows_and_info_zip(made):
    """Beside the DOS field, which has no zone, the NTFS field (Windows) and the extended
    timestamp (Info-ZIP, 7-Zip) hold the commit's time itself, the same in every entry."""
    for entry, _ in zip_entries(made / ZIP):
        fields, extra = {}, entry.extra
        while extra:
            tag, size = struct.unpack_from("<HH", extra)
            fields[tag], extra = extra[4:4 + size], extra[4 + size:]
        ntfs = fields[0x000A]
        reserved, attribute, size, modified, accessed, created = struct.unpack("<IHHQQQ", ntfs)
        assert (reserved, attribute, size) == (0, 1, 24), entry.filename
        assert modified == accessed == created == (COMMIT_TIME + 11644473600) * 10**7, entry.filename
        assert fields[0x5455] == struct.pack("<BI", 1, COMMIT_TIME), entry.filename
    # The central directory carries the same fields as each entry's own header.
    raw = (made / ZIP).read_bytes()
    assert raw.count(struct.pack("<HH", 0x5455, 5)) == 2 * len(zip_entries(made / ZIP))


def test_the_compilers_dependency_files_are_read_as_make_reads_them():
    """A header's path with a blank (a TMPDIR of a user's, say) or a dollar, as the compiler
    escapes them, and a rule continued on the next line: BUILDINFO's headers are the real
    files."""
    from release.build import _depfile_words

    rule = "main.obj: /tmp/my\\ tmp/a.h /usr/b$$c.h \\\n  /usr/include/d.h\n"
    assert _depfile_words(rule) == ["main.obj:", "/tmp/my tmp/a.h", "/usr/b$c.h", "/usr/include/d.h"]


def test_the_zip_dates_at_their_edges():
    """The extended timestamp is a signed 32-bit count, which readers take as such: a time past
    2038-01-19 leaves it out rather than write one that reads as before 1970. The last day that
    a zip's DOS date holds, 2107-12-31, is taken, to its last second."""
    from release.archive import time_fields, zip_bytes
    from release.source import _epoch

    last = calendar.timegm((2107, 12, 31, 23, 59, 59))
    for epoch, stamped in ((2**31 - 1, True), (2**31, False), (last, False)):
        assert (struct.pack("<HHB", 0x5455, 5, 1) in time_fields(epoch)) == stamped, epoch
    assert _epoch({"SOURCE_DATE_EPOCH": str(last)}, None) == (last, "SOURCE_DATE_EPOCH")
    entry = zipfile.ZipFile(io.BytesIO(zip_bytes(last, [("a.txt", b"a")]))).infolist()[0]
    assert entry.date_time == (2107, 12, 31, 23, 59, 58)


def words(text):
    return re.findall(r"[A-Za-z0-9]+", text)


def test_the_manual_is_the_readmes_user_sections_for_notepad(made, project):
    manual = zip_entries(made / ZIP)[1][1].decode()
    assert not DEVELOPER_WORDS.search(manual), DEVELOPER_WORDS.search(manual)
    for link in re.findall(r"[\w.+-]+://\S+|\]\(", manual):
        assert re.match(r"https?://", link), link
    assert not re.search(r"\b[\w/]+\.md\b", manual), "a link to a file that is not in the zip"
    assert "This release is unsigned" in manual and "This release is signed" not in manual
    assert "       certutil -hashfile C:\\Tools\\playercmd.exe SHA256\r\n" in manual, manual
    assert "This release was made without a home page" in manual
    # It names its own zip and version, has no placeholder left, and, made without manifests,
    # gives no step that needs them.
    assert f"This manual is for playercmd {VERSION}." in manual and "VERSION" not in manual
    assert f"certutil -hashfile {ZIP} SHA256" in manual and f"Unblock-File .\\{ZIP}" in manual
    assert "winget install" not in manual and "scoop install" not in manual
    assert "This release was made without package manifests" in manual
    assert "LICENSE.txt" in manual and not re.search(r"\bLICENSE\b(?!\.txt)", manual)

    # Every word of the README's user sections comes in the manual, in the same order: the
    # manual adds only the release's own facts where the README marks a place for them.
    readme = git(project, "show", "HEAD:README.md")
    users = re.sub(r"^## Build from source\n.*?(?=^## )", "", readme, flags=re.M | re.S)
    users = re.sub(r"^ *<!-- release:([\w-]+) -->\n.*?^ *<!-- /release:\1 -->\n", "", users, flags=re.M | re.S)
    assert "Build from source" in readme and "scripts/test" not in users
    users = re.sub(r"\]\((?!https?:)[^)]*\)", "]", users)  # a link to a file of the tree: its name alone
    users = users.replace("VERSION", VERSION)  # the one placeholder the release fills everywhere
    wanted, found = words(users), iter(words(manual))
    missing = [word for word in wanted if word not in found]
    assert not missing, f"the manual lacks, in order: {missing[:10]}"
    # The facts: signer, version, no manifests, no home page and the update by hand.
    assert len(words(manual)) - len(wanted) < 220, "the manual holds more than the release's facts"


def test_the_changelog_is_for_users(made):
    """CHANGELOG.txt tells a version's heading from the kinds of change under it, has no empty
    section, and no word of how the release is built or published."""
    changelog = (made / "CHANGELOG.txt").read_text(encoding="utf-8").replace("\r\n", "\n")
    lines = changelog.splitlines()
    versions = [index for index, line in enumerate(lines) if re.fullmatch(r"(Unreleased|\d+\.\d+\.\d+ - [\d-]+)", line)]
    assert versions, changelog
    for index in versions:
        assert lines[index + 1] == "-" * len(lines[index]), lines[index]
        following = next(line for line in lines[index + 2:] if line.strip())
        assert following in ("Added:", "Changed:", "Fixed:", "Removed:"), (lines[index], following)
    assert not re.search(r"^(Added|Changed|Fixed|Removed)\n-+$", changelog, re.M), "a kind of change underlined"
    developer = re.compile(r"scripts/|--url-base|--sign|\bDebian\b|checkver|CHANGELOG\.md|\.md\b", re.I)
    assert not developer.search(changelog), developer.search(changelog)


def test_a_line_separator_splits_no_line():
    """U+2028 (or a form feed) inside a line is part of it, as the Markdown reader counts lines,
    wherever the texts are cut by their line numbers: the plain text, the notes, the manual."""
    from release.changelog import release_notes
    from release.manual import manual
    from release.markdown import to_text

    changelog = "# Changelog\n\nAll\u2028changes.\n\n## 1.0.0 - 2026-01-01\n\n- One\u2028entry.\n- Two\x0c.\n"
    assert to_text(changelog) == "Changelog\n=========\n\nAll\u2028changes.\n\n1.0.0 - 2026-01-01\n" \
        "------------------\n\n- One\u2028entry.\n- Two\x0c.\n"
    assert release_notes(changelog, "1.0.0") == "- One\u2028entry.\n- Two\x0c."
    readme = "# playercmd\n\nA\u2028b.\n## Build from source\n\nscripts/test\n## License\n\nMIT\n"
    assert manual(readme, {}, "1.0.0") == "playercmd\n=========\n\nA\u2028b.\nLicense\n-------\n\nMIT\n"


def test_sha256sums_lists_the_zip_and_the_exe(made):
    want = (f"{sha256((made / ZIP).read_bytes())}  {ZIP}\n"
            f"{sha256((made / 'playercmd.exe').read_bytes())}  playercmd.exe\n")
    assert (made / "SHA256SUMS").read_text() == want


def test_texts_get_crlf_once():
    from release.archive import with_crlf
    assert with_crlf(b"a\nb\r\nc\n\nd") == b"a\r\nb\r\nc\r\n\r\nd"


def cmake_cache(name):
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M)
    return found.group(1)


def compiler():
    """The compiler that CMake found for the build."""
    found = next((BUILD / "CMakeFiles").glob("*/CMakeCXXCompiler.cmake")).read_text()
    return re.search(r'^set\(CMAKE_CXX_COMPILER "(.*)"\)$', found, re.M).group(1)


def compiler_says(*arguments):
    return subprocess.run([compiler(), *arguments], check=True, capture_output=True,
                          text=True).stdout.strip()


def owner(path):
    """The package that owns path, asked of dpkg under each name a merged /usr gives it."""
    real = os.path.realpath(path)
    for name in (real, real.removeprefix("/usr")):
        said = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if said.returncode == 0:
            return said.stdout.split(": ")[0].split(", ")[0]
    raise AssertionError(f"no package owns {real}")


def installed(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True, capture_output=True,
                          text=True).stdout


def parts():
    """Every file of the toolchain that shapes the exe, found here from the build's cache and
    the compiler itself, not from what the release wrote down."""
    return {
        "compiler": compiler(),
        "compiler proper": compiler_says("-print-prog-name=cc1plus"),
        "compiler runtime (libgcc)": compiler_says("-print-libgcc-file-name"),
        "assembler": compiler_says("-print-prog-name=as"),
        "import library (kernel32)": cmake_cache("PLAYERCMD_KERNEL32"),
        "import library (user32)": cmake_cache("PLAYERCMD_USER32"),
        "resource compiler": cmake_cache("PLAYERCMD_WINDRES"),
        "linker": cmake_cache("PLAYERCMD_LLD"),
        "build system": cmake_cache("CMAKE_COMMAND"),
    }


def buildinfo(folder):
    return dict(line.split(": ", 1) for line in (folder / "BUILDINFO").read_text().splitlines())


def test_buildinfo_is_true_of_the_exe_beside_it(made, project):
    fields = buildinfo(made)
    assert fields["commit"] == git(project, "rev-parse", "HEAD").strip()
    assert "tree" not in fields, fields  # the commit's own build is the proof; the checkout's state says nothing
    assert fields["SOURCE_DATE_EPOCH"] == f"{COMMIT_TIME} (from the commit's time)"
    assert fields["zip entry time"] == "2026-12-20 09:02:03 UTC"
    exe = sha256((BUILD / "playercmd.exe").read_bytes())
    assert fields["playercmd.exe SHA-256 as built"] == exe
    assert fields["playercmd.exe SHA-256 as shipped"] == exe
    assert fields["signer"] == "none, unsigned"
    assert fields["build command"] == "cmake --preset win32 && cmake --build --preset win32 --target playercmd"
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    debian = open("/etc/debian_version").read().strip()
    assert fields["machine"].endswith(f", Debian {debian}, {architecture}"), fields["machine"]
    for part, file in parts().items():
        package = owner(file)
        assert fields.get(part) == f"{package} {installed(package)} ({os.path.realpath(file)})", (part, fields.get(part))
    # windows.h is the headers' own package's, not the import libraries'.
    include = os.path.join(os.path.dirname(cmake_cache("PLAYERCMD_KERNEL32")), "..", "include", "windows.h")
    headers = owner(include)
    assert f"{headers} {installed(headers)}" in fields["headers"].split("; "), fields["headers"]
    python = owner(sys.executable)
    assert fields["zip writer"] == f"Python {platform.python_version()}, {python} {installed(python)}"
    zlib_package = owner(next(line.split()[-1] for line in open("/proc/self/maps") if "/libz.so" in line))
    import zlib
    assert fields["zip deflater"] == f"zlib {zlib.ZLIB_RUNTIME_VERSION}, {zlib_package} {installed(zlib_package)}"


def test_the_epoch_dates_it_the_same_anywhere(project, tmp_path):
    first, again = tmp_path / "first", tmp_path / "again"
    for out, zone in ((first, "UTC"), (again, "Pacific/Kiritimati")):
        done = release(project, "--out", str(out), env={"SOURCE_DATE_EPOCH": "1700000001", "TZ": zone})
        assert done.returncode == 0, done.stderr
    assert (first / ZIP).read_bytes() == (again / ZIP).read_bytes()
    assert all(entry.date_time == (2023, 11, 14, 22, 13, 20) for entry, _ in zip_entries(first / ZIP))


def test_an_epoch_before_1980_is_moved_up_and_said(project, tmp_path):
    done = release(project, "--out", str(tmp_path / "rel"), env={"SOURCE_DATE_EPOCH": "0"})
    assert done.returncode == 0, done.stderr
    assert all(entry.date_time == (1980, 1, 1, 0, 0, 0) for entry, _ in zip_entries(tmp_path / "rel" / ZIP))
    fields = buildinfo(tmp_path / "rel")
    assert fields["SOURCE_DATE_EPOCH"] == "0 (from SOURCE_DATE_EPOCH)"
    assert fields["zip entry time"].startswith("1980-01-01 00:00:00 UTC, the earliest a zip can hold"), fields


def test_what_is_not_committed_is_not_released_and_is_said(project, tmp_path):
    """A change in the working tree: the texts are still the commit's."""
    changed = tmp_path / "changed"
    shutil.copytree(project, changed, symlinks=True)
    readme = (changed / "README.md").read_text()
    (changed / "README.md").write_text(readme.replace("playercmd", "NOT COMMITTED", 1))
    (changed / "notes.txt").write_text("not committed either\n")
    done = release(changed, "--out", str(tmp_path / "rel"))
    assert done.returncode == 0, done.stderr
    commit = git(changed, "rev-parse", "HEAD").strip()
    assert done.stderr == f"release: this is a release of commit {commit}; it leaves out the changes in 2 file(s) " \
        "that git status shows\n", done.stderr
    assert "NOT COMMITTED" not in (tmp_path / "rel" / "README.txt").read_text()
    assert buildinfo(tmp_path / "rel")["build environment"].endswith("; nothing else")


def format_problems(manual, readme):
    """What of Markdown a plain-text manual still shows: its marks, a table whose columns do not
    line up under their rule, a heading of the README that is not underlined."""
    found = []
    lines = manual.splitlines()
    for number, line in enumerate(lines, 1):
        if line.startswith("    "):
            continue  # a command, as typed
        for mark, pattern in (("**", r"\*\*"), ("a backtick", r"`"), ("link syntax", r"\]\(|^\[.+\]:"),
                              ("a table rule of Markdown", r"\|\s*:?-{3,}"), ("a heading mark", r"^#+ ")):
            if re.search(pattern, line):
                found.append(f"line {number} holds {mark}: {line}")
        rule = re.fullmatch(r"-+(  -+)+", line)
        if rule:
            starts = [match.start() for match in re.finditer(r"(?<![-])-", line)]
            table = [lines[number - 2]] + list(itertools.takewhile(str.strip, lines[number:]))
            for row in table:
                if row is not table[0] and re.fullmatch(r"[-: ]+", row):
                    found.append(f"the table under line {number - 1} has another rule: {row}")
                # No cell of these tables is empty: each row has one under each column's rule.
                if any(row[start - 2:start] != "  " or row[start:start + 1] in ("", " ") for start in starts[1:]):
                    found.append(f"the table row under line {number} is not aligned: {row}")
    for level, title in re.findall(r"^(#{1,2}) (.+)$", user_sections_of(readme), re.M):
        title = title.replace("`", "").replace("**", "")
        underline = ("=" if level == "#" else "-") * len(title)
        if not any(lines[i] == title and lines[i + 1] == underline for i in range(len(lines) - 1)):
            found.append(f"the heading {title!r} is not underlined")
    return found


def user_sections_of(readme):
    return re.sub(r"^## Build from source\n.*?(?=^## )", "", readme, flags=re.M | re.S)


# Long addresses, as a user's project may have, so that the width of each line shows.
GITHUB = "https://github.com/some-organisation/playercmd-for-media-keys/"
# Every kind of release that the manual differs by: manifests or none, a home page given or
# taken, on GitHub or elsewhere, with a bucket or without (and each signed or not, below).
MANUAL_KINDS = [
    ("plain", []),
    ("own site, no home page", ["--url-base", f"https://downloads.example.org/software/playercmd/{VERSION}/"]),
    ("own site and home page", ["--url-base", f"https://downloads.example.org/software/playercmd/{VERSION}/",
                                "--homepage", "https://www.example.org/projects/playercmd/"]),
    ("GitHub, no home page", ["--url-base", f"{GITHUB}releases/download/v{VERSION}/"]),
    ("GitHub with a bucket", ["--url-base", f"{GITHUB}releases/download/v{VERSION}/", "--homepage", GITHUB,
                              "--scoop-bucket", "https://github.com/some-organisation/scoop-playercmd.git"]),
    ("own site, home page and a bucket", ["--url-base", f"https://downloads.example.org/software/playercmd/{VERSION}/",
                                          "--homepage", "https://www.example.org/projects/playercmd/",
                                          "--scoop-bucket", "https://git.example.org/scoop-playercmd.git"]),
]
# What a user copies into PowerShell, a shortcut, a batch file or AutoHotkey: it must stand on a
# line of its own.
COMMAND = re.compile(r'C:\\Tools\\playercmd\.exe["\']? -?\$?\w|certutil -hashfile|Unblock-File \S|'
                     r'Get-AuthenticodeSignature [C("]|Get-FileHash C:|winget (?:install|upgrade|settings) -|'
                     r'scoop (?:install|update|uninstall|bucket|prefix)(?: \S|$)|::Run |tasklist /|Get-Command p')


def command_problems(manual):
    """Each command that runs into prose, or a command line that ends as a sentence does."""
    found = []
    for number, line in enumerate(manual.splitlines(), 1):
        if not line.startswith("    ") and COMMAND.search(line):
            found.append(f"line {number} has a command in its prose: {line}")
        elif line.startswith("    ") and re.search(r"[.,;:]$", line):
            found.append(f"line {number} ends a command as a sentence: {line}")
    return found


def too_wide(manual):
    """Lines wider than Notepad shows at its default size, addresses and commands included."""
    return [line for line in manual.splitlines() if len(line) > 100]


def blocks(manual):
    """Each block of code (lines indented by four or more), with the prose that leads to it."""
    found, prose, code = [], [], []
    for line in manual.splitlines() + [""]:
        if line.startswith("    "):
            code.append(line.strip())
        elif line.strip() or not code:
            if code:
                found.append((" ".join(prose), code))
                prose, code = [], []
            prose = prose[-4:] + [line.strip()] if line.strip() else prose
    return found + ([(" ".join(prose), code)] if code else [])


# The names that cmd or PowerShell take for their own before a file of that name.
BUILT_INS = {"assoc", "break", "call", "cd", "chdir", "cls", "color", "copy", "date", "del", "dir", "echo", "endlocal",
             "erase", "exit", "for", "ftype", "goto", "if", "md", "mkdir", "mklink", "move", "path", "pause", "popd",
             "prompt", "pushd", "rd", "rem", "ren", "rename", "rmdir", "set", "setlocal", "shift", "start", "time",
             "title", "type", "ver", "verify", "vol", "cat", "clear", "kill", "ls", "man", "ps", "pwd", "sleep",
             "sort", "tee", "where", "write"}
# What the download folder holds, where step 1 opens PowerShell: the zip and the manifests.
DOWNLOADED = re.compile(r"\.\\(playercmd-[^ ]+-win32\.zip|winget|winget-next|playercmd\.json)")


def shell_problems(manual):
    """Lines written for another shell than the manual's one, PowerShell, or for another folder
    than the one it is open in; checks of a file that is not the installed program."""
    found = []
    for lead, code in blocks(manual):
        theirs = re.search(r"shortcut|batch file|AutoHotkey", lead)  # lines that are a file's, not typed
        for line in code:
            if re.match(r"where\b", line):
                found.append(f"where, which PowerShell takes for Where-Object: {line}")
            if line.startswith('"') and not theirs:
                found.append(f"a quoted path first, which PowerShell refuses: {line}")
            for path in re.findall(r"\.\\\S*", line):
                if not DOWNLOADED.fullmatch(path):
                    found.append(f"a relative path to a file that the folder does not hold: {line}")
            checked = re.match(r"(?:certutil -hashfile|Get-AuthenticodeSignature) (.+?)(?: SHA256| \|.*)?$", line)
            if checked:
                manager = "Scoop" if "Scoop" in lead else "winget" if "winget" in lead else None
                wanted = {"Scoop": '"$(scoop prefix playercmd)\\playercmd.exe"',
                          "winget": "(Get-Command playercmd.exe).Source"}.get(manager)
                if wanted and checked.group(1) != wanted or "shims" in line:
                    found.append(f"a check of another file than {manager or 'the'} installed program: {line}")
    if "certutil -hashfile" in manual and "Get-FileHash" in manual:
        found.append("two ways to a hash, certutil's and Get-FileHash's (PowerShell 4 and later)")
    if "type powershell and press Enter" not in manual.split("\n    ", 1)[0]:
        found.append("a command before the manual opens PowerShell")
    for name in re.findall(r"as (\S+)\.bat\b", manual):
        if name.lower() in BUILT_INS:
            found.append(f"{name}.bat, which typed as {name} runs the shell's own {name}")
    if "winget install" not in manual and re.search(r"winget uninstall|scoop uninstall", manual):
        found.append("an Uninstall by a package manager that this release has no manifests for")
    return found


# What only the makers of a release know of: the user can neither see nor act on it.
MAKERS_WORDS = re.compile(r"compatibility layer|\bWine\b|\bLinux\b|have not yet taken place|release program|"
                          r"scripts/|BUILDINFO|new or empty folder|\bgit settings\b|under Limits", re.I)
# And in the changelog, which every zip ships: how it is tested or made, or a claim that the
# manual's Limits deny (that it is tested on some Windows, or loads on XP).
CHANGELOG_WORDS = re.compile(r"test\s+runs|\btested\b|loads on Windows XP|compiler|builder|replaces an earlier|"
                             r"builds its source|bucket lays|in a folder named|\bis \d+ KiB", re.I)
# A signer whose subject has every part that a certificate authority's may have.
LONG_SUBJECT = ("CN=Some Organisation of Media Players Limited, OU=Software Development and Delivery, "
                "O=Some Organisation of Media Players Limited, L=Some Rather Long City Name, S=Some County, C=GB")


@pytest.mark.parametrize("kind, options", MANUAL_KINDS, ids=[kind for kind, _ in MANUAL_KINDS])
@pytest.mark.parametrize("signer", [None, ("CN=playercmd signer, O=Test", "0123456789ABCDEF0123456789ABCDEF01234567"),
                                    (LONG_SUBJECT, "0123456789ABCDEF0123456789ABCDEF01234567")],
                         ids=["unsigned", "signed", "signed, long subject"])
def test_the_manual_is_plain_text_and_every_command_stands_alone(project, kind, options, signer):
    """README.txt as each kind of release writes it: no Markdown left, tables aligned, headings
    underlined, every line within 100 characters (a long signer's too), every command on a line
    of its own, indented, with nothing after it, and written for PowerShell, which the manual
    opens first, in the folder where it is open; the checks aimed at the installed program; the
    signature's check, the update and the uninstall in every kind, for the managers it has;
    and in it, the changelog and the release's notes no word of how the release is made."""
    from release.changelog import release_notes
    from release.cli import _parse, _user_texts, read_inputs
    from release.manifests import PACKAGE_IDENTIFIER
    from release.signing import Signer
    from release.source import read_source

    source = read_inputs(read_source(project, {}))
    signer = signer and Signer(*signer)
    manual = dict(_user_texts(source, signer, _parse(options, VERSION)))["README.txt"].decode()
    readme = git(project, "show", "HEAD:README.md")
    assert format_problems(manual, readme) == [], kind
    assert command_problems(manual) == [], kind
    assert too_wide(manual) == [], kind
    assert shell_problems(manual) == [], kind
    assert "       certutil -hashfile C:\\Tools\\playercmd.exe SHA256\n" in manual, kind
    if signer:
        said = " ".join(manual.split())
        assert f"whose subject is {signer.subject}." in said and f"\n       {signer.thumbprint}\n" in manual, kind
        assert "a self-signed or private one shows UnknownError" in " ".join(manual.split()), kind
    else:
        assert "Status NotSigned" in manual and "thumbprint" not in manual, kind
    assert "- By hand: download the next zip" in manual, kind
    assert ("      winget upgrade --manifest .\\winget-next\n" in manual) == bool(options), kind
    uninstall = manual[manual.index("Uninstall\n---------\n"):]
    for command in (f"winget uninstall {PACKAGE_IDENTIFIER}", "scoop uninstall playercmd"):
        assert (f"\n      {command}\n" in uninstall) == bool(options), (kind, command)
    assert "shell:startup" in uninstall and "C:\\Tools\\playercmd.exe" in uninstall, kind
    assert '\n    #Requires AutoHotkey v1.1\n    ^!Right::Run "C:\\Tools\\playercmd.exe" 40048\n    ^!Space::Run ' \
        '"C:\\Tools\\playercmd.exe" 40046\n' in manual, "AutoHotkey v1's lines"
    assert "\n    #Requires AutoHotkey v2.0\n" in manual, kind
    notes = release_notes(source["CHANGELOG.md"].decode(), VERSION, snapshot=True)
    for text in (manual, notes):
        assert not MAKERS_WORDS.search(text), (kind, MAKERS_WORDS.search(text))
    assert not CHANGELOG_WORDS.search(source["CHANGELOG.md"].decode()), CHANGELOG_WORDS.search(source["CHANGELOG.md"].decode())


def test_the_plain_text_check_finds_each_slip(project):
    """The check itself, shown a good manual with one slip planted at a time."""
    from release.cli import _parse, _user_texts, read_inputs
    from release.source import read_source

    manual = dict(_user_texts(read_inputs(read_source(project, {})), None, _parse([], VERSION)))["README.txt"].decode()
    readme = git(project, "show", "HEAD:README.md")
    rule = next(line for line in manual.splitlines() if re.fullmatch(r"-+(  -+)+", line))
    row = manual.splitlines()[manual.splitlines().index(rule) + 1]
    slips = {"**": manual.replace("Nothing happens?\n", "**Nothing** happens?\n", 1),
             "a backtick": manual.replace("Nothing happens?\n", "`Nothing` happens?\n", 1),
             "link syntax": manual.replace("LICENSE.txt", "[LICENSE](LICENSE.txt)", 1),
             "a table rule of Markdown": manual.replace(rule, "|---|---|---|", 1),
             "another rule": manual.replace(row, rule, 1),
             "not aligned": manual.replace(row, re.sub(r"  +", " ", row), 1),
             "not underlined": manual.replace("Limits\n------\n", "Limits\n", 1)}
    assert format_problems(manual, readme) == []
    for slip, text in slips.items():
        assert text != manual, slip
        assert any(slip in problem for problem in format_problems(text, readme)), slip
    runs_on = manual.replace('\n\n    #Requires AutoHotkey v1.1\n    ^!Right::Run "C:\\Tools\\playercmd.exe" 40048\n',
                             ' ^!Right::Run "C:\\Tools\\playercmd.exe" 40048.\n', 1)
    ends = manual.replace("    ^!Right::Run \"C:\\Tools\\playercmd.exe\" 40048\n",
                          "    ^!Right::Run \"C:\\Tools\\playercmd.exe\" 40048.\n", 1)
    wide = manual.replace("Limits\n------\n", "Limits\n------\n" + "x" * 101 + "\n", 1)
    address = manual.replace("Limits\n------\n", "Limits\n------\n\n    https://example.org/" + "x" * 90 + "\n", 1)
    assert command_problems(manual) == [] and too_wide(manual) == [] and shell_problems(manual) == []
    for slip, text, check in (("runs into prose", runs_on, command_problems), ("a full stop", ends, command_problems),
                              ("too wide", wide, too_wide), ("an address too wide", address, too_wide)):
        assert text != manual and check(text), slip


def test_the_one_shell_check_finds_each_slip(project):
    """The check of the manual's one shell, shown a manual of each kind with one slip at a time:
    a command of cmd, or of another folder; a check aimed at Scoop's shim; a batch file that a
    shell takes for its own command; a manager's uninstall in a release without manifests."""
    from release.cli import _parse, _user_texts, read_inputs
    from release.source import read_source

    source = read_inputs(read_source(project, {}))
    plain, managed = (dict(_user_texts(source, None, _parse(options, VERSION)))["README.txt"].decode()
                      for options in ([], MANUAL_KINDS[1][1]))
    scoop_file = '"$(scoop prefix playercmd)\\playercmd.exe"'
    slips = [
        ("where", plain, "    tasklist /FI", "    where playercmd\n    tasklist /FI"),
        ("a quoted path first", plain, '    & "C:\\Tools\\playercmd.exe" 40046', '    "C:\\Tools\\playercmd.exe" 40046'),
        ("two ways to a hash", plain, "       certutil -hashfile C:\\Tools\\playercmd.exe SHA256\n",
         "       (Get-FileHash C:\\Tools\\playercmd.exe).Hash\n"),
        ("a relative path", plain, "Unblock-File C:\\Tools\\playercmd.exe", "Unblock-File .\\playercmd.exe"),
        ("before the manual opens PowerShell", plain, "type powershell and press Enter", "type cmd and press Enter"),
        ("another file than Scoop installed", managed, scoop_file, "(Get-Command playercmd.exe).Source"),
        ("another file than Scoop installed", managed, scoop_file, "$HOME\\scoop\\shims\\playercmd.exe"),
        ("another file than winget installed", managed, "(Get-Command playercmd.exe).Source SHA256",
         "C:\\Tools\\playercmd.exe SHA256"),
        ("pause.bat", plain, "as meeting.bat", "as pause.bat"),
        ("an Uninstall by a package manager", plain, "Uninstall\n---------\n",
         "Uninstall\n---------\n\n      scoop uninstall playercmd\n"),
    ]
    assert shell_problems(plain) == [] and shell_problems(managed) == []
    for slip, manual, was, became in slips:
        text = manual.replace(was, became, 1)
        assert text != manual and any(slip in problem for problem in shell_problems(text)), (slip, shell_problems(text))
    # Lines that the changelog once had, which the manual's Limits deny or which tell how a
    # release is made.
    for line in ("- The playercmd.exe attached to a release is byte for byte the one that the Windows test\n  runs checked",
                 "- and on which Windows versions it is tested.", "the same file loads on Windows XP to 11",
                 "- The exe is 6 KiB (was 4 KiB)", "whatever compiler settings the builder's shell holds",
                 "- A release that replaces an earlier one in the same folder", "each release builds its source again",
                 "- Each release also writes its Scoop manifest as a Scoop bucket lays it out.",
                 "- A release may be published as a GitHub release (in a folder named v1.3.0)."):
        assert CHANGELOG_WORDS.search(line), line
