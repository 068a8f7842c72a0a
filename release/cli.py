"""scripts/release: the command line, the order of the steps, and the one error path. A bad
command line is refused (exit 2) before anything is installed or built; any other failure is
one "release:" line (exit 1); an interrupt is one line too (exit 130, or 143 for SIGTERM), and
in every case the earlier release stands as it was."""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from . import leftovers, outdir
from .errors import SIGNALS, ReleaseError, run_in_group, signals_held
from .scratch import make_scratch, remove_scratch
from .source import lists_unreleased, read_source, unreleased, version_of, zip_epoch
from .urls import is_url, shown, version_folder, versions_root

USAGE = ("scripts/release [--sign KEY.pfx [--timestamp URL]] [--url-base URL [--homepage URL [--scoop-bucket URL]]] "
         "[--from BUILD] [--snapshot] [--out DIR]")
DESCRIPTION = """\
Builds playercmd.exe and makes dist/ (or DIR): playercmd-VERSION-win32.zip (the exe, and
README.txt, the user's manual, LICENSE.txt and CHANGELOG.txt, plain text with Windows line
endings), the three texts and a copy of playercmd.exe beside it, SHA256SUMS, and BUILDINFO
(the commit, the machine and every package that made the exe).
The release is of the checkout's commit: its source is built afresh in a folder of its own,
and that build must give the very exe that is shipped (BUILD's, or build/win32's), or the
release is refused. So is a commit whose CHANGELOG.md lists changes under Unreleased, or
whose newest section is not its version: cut the version first, or make a trial release of it
with --snapshot, named VERSION-snapshot throughout. Unsigned, the zip is byte-reproducible:
entries dated from the commit (or SOURCE_DATE_EPOCH), nothing of the host. Without a git
checkout of its own (a tree unpacked anywhere, even inside another repository),
SOURCE_DATE_EPOCH must be set."""
EPILOG = """\
DIR is replaced only when it is absent, empty, or holds nothing but what a release writes;
anything else is refused, naming the first entry that is in the way. The new release is made
beside DIR, written through to the disk and swapped in whole in one step: after a failure or
an interrupt (Ctrl-C, SIGTERM, SIGHUP) the earlier release stands as it was, and whatever was
written into DIR meanwhile sends it back, with that, and is refused. From the swap on the run
succeeds, whatever its output does; what it kept or could not remove then is named. The
release removes only the files it wrote, by name, and a folder only once it is empty: what
anyone else put there stays. Of what a run that was killed left, this user's folders are
cleared so, another user's are named, and an earlier release left aside is put back by the
next release to the same DIR.
Both builds see PATH, HOME, TMPDIR, a C.UTF-8 locale and SOURCE_DATE_EPOCH and nothing else
of the environment, so that BUILDINFO's command gives the same exe in a clean shell. The
password of KEY.pfx comes from PLAYERCMD_SIGN_PASSWORD (it may be empty, and holds no line
break, no carriage return at its end and at most 4095 bytes, as osslsigncode reads it); it
leaves the environment at once and reaches openssl and osslsigncode only, never on a command
line. Paths are taken from where the caller stands."""
_PATH_OPTIONS = ("sign", "from_build", "out")
SNAPSHOT = "-snapshot"


class _Parser(argparse.ArgumentParser):
    """Refuses a bad command line in one line, the same way every script of the tree does."""

    def error(self, message):
        if message.startswith("unrecognized arguments: "):  # the first alone: a value after it is no option
            message = f"unknown option {message.split()[2]}"
        words = {"expected one argument": "needs a value"}
        for said, meant in words.items():
            if said in message:
                message = message.replace("argument ", "", 1).replace(f": {said}", f" {meant}").replace(said, meant)
        self.exit(2, f"release: {message} (see scripts/release --help)\n")


def _parse(arguments, version):
    parser = _Parser(prog="scripts/release", usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                     formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)
    parser.add_argument("--sign", metavar="KEY.pfx", help="sign the exe (Authenticode, SHA-256) before it is zipped")
    parser.add_argument("--timestamp", metavar="URL", help="have the signature timestamped by this RFC 3161 server")
    parser.add_argument("--url-base", metavar="URL", help="this version's folder, ending in /VERSION/ or "
                        "/vVERSION/, where the zip and SHA256SUMS are published: also writes winget/, "
                        "scoop/playercmd.json and, for a Scoop bucket's repository, bucket/playercmd.json")
    parser.add_argument("--homepage", metavar="URL", help="the project's home page in the manifests "
                        "(default: the folder above the url-base, which holds every version's folder)")
    parser.add_argument("--scoop-bucket", metavar="URL", help="the git address of the Scoop bucket where "
                        "bucket/playercmd.json is published, for the manual's Scoop steps (scoop update then "
                        "finds each next version there)")
    parser.add_argument("--from", dest="from_build", metavar="BUILD", help="ship the exe already built in BUILD")
    parser.add_argument("--snapshot", action="store_true", help="a trial release of work in progress, whose "
                        "CHANGELOG.md still lists changes under Unreleased: its version is VERSION-snapshot "
                        "wherever it is named, so that it cannot be taken for the release VERSION")
    parser.add_argument("--out", metavar="DIR", help="make DIR instead of dist/")
    options = parser.parse_args(arguments)
    for name, value in vars(options).items():
        if value == "":
            parser.error(f"--{name.replace('_', '-').replace('from-build', 'from')} needs a value")
    if options.timestamp and not options.sign:
        parser.error("--timestamp needs --sign")
    if options.homepage and not options.url_base:
        parser.error("--homepage needs --url-base")
    if options.scoop_bucket and not options.homepage:
        # A bucket's manifest names the project's own page, not a folder of versions.
        parser.error("--scoop-bucket needs --homepage")
    for address in (options.timestamp, options.url_base, options.homepage, options.scoop_bucket):
        if address is not None and not is_url(address):
            parser.error(f"'{shown(address)}' is no http:// or https:// address without blanks")
    options.version = f"{version}{SNAPSHOT}" if options.snapshot else version
    options.version_url = None
    if options.url_base:
        options.version_url = version_folder(options.url_base, options.version)
        if not options.version_url:
            parser.error(f"--url-base {options.url_base} does not end in /{options.version}/ or "
                         f"/v{options.version}/: each version is published in a folder of its own")
    for name in _PATH_OPTIONS:
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    return options


def _sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def _lib_sh(root, script, *arguments, group=True, env=None):
    """Runs bash with the scripts' shared code, as a step whose output is its own: on failure
    it has printed its own "release:" line. In a process group of its own unless group is
    False: an install may have sudo ask for a password at the terminal."""
    command = ["bash", "-c", f'. "$1/scripts/lib.sh" && shift && {script}', "release", str(root), *arguments]
    done = (run_in_group if group else subprocess.run)(command, stdout=sys.stderr, env=env)
    if done.returncode != 0:
        raise ReleaseError()


def _release(root, options, password, environ, writer):
    from . import archive, build, buildinfo, exe_format, manifests, signing

    out = options.out or str(root / "dist")
    for line in leftovers.recover(out, tempfile.gettempdir()):
        _say(f"release: {line}")
    outdir.check_replaceable(out)
    source = read_source(root, environ)
    changelog = source.read("CHANGELOG.md").decode("utf-8")
    made_as = version_of(root, source.read("CMakeLists.txt").decode("utf-8"))
    problem = unreleased(changelog, made_as)
    if problem and not options.snapshot:
        raise ReleaseError(f"{problem}: cut a version first, with the project's version in CMakeLists.txt and a "
                           "dated heading '## VERSION - YYYY-MM-DD' over its changes in CHANGELOG.md, or make a "
                           "trial release with --snapshot")
    subject = signing.check_key(options.sign, password or "") if options.sign else None
    # A snapshot's notes are what it holds that is not released yet, where the changelog lists any.
    notes_version = "Unreleased" if options.snapshot and lists_unreleased(changelog) else made_as
    if options.url_base:
        manifests.release_notes(changelog, notes_version)  # a missing section stops it here

    shipped_build = Path(options.from_build or root / "build" / "win32")
    if not options.from_build:
        _lib_sh(root, 'cd "$PLAYERCMD_ROOT" && build_presets "$1"', "win32:playercmd",
                env=build.build_environment(tempfile.gettempdir(), source.epoch))
    for name, meaning in (("VERSION", "it is no build of playercmd (such as build/win32)"),
                          ("playercmd.exe", "build it again")):
        if not (shipped_build / name).is_file():
            raise ReleaseError(f"{shipped_build} has no {name} file: {meaning}")
    found = exe_format.problems(shipped_build / "playercmd.exe")
    if found:
        raise ReleaseError(f"{shipped_build}/playercmd.exe is no exe to ship: {found[0]}")

    scratch = stage = None
    kept = placed_left = None
    try:
        with signals_held():  # made and named as one, so that an interrupt cannot leave it unnamed
            scratch = make_scratch()
        fresh = build.build_afresh(source, Path(scratch))
        built = _sha256(fresh.exe)
        if _sha256(shipped_build / "playercmd.exe") != built:
            raise ReleaseError(f"the exe in {shipped_build} is not what {_what(source)} builds")
        machine = build.provenance(fresh, writer)
        version = fresh.version + (SNAPSHOT if options.snapshot else "")
        zip_name = f"playercmd-{version}-win32.zip"
        dated, clamped = zip_epoch(source.epoch)

        with signals_held():
            stage = outdir.make_stage(out)
        exe = os.path.join(stage, "playercmd.exe")
        if options.sign:
            signing.sign(options.sign, password, options.timestamp, str(fresh.exe), exe)
        else:
            shutil.copyfile(fresh.exe, exe)
        texts = _user_texts(source, subject, options)
        archive.write_zip(os.path.join(stage, zip_name), dated, ("playercmd.exe", Path(exe).read_bytes()), texts)
        for name, text in texts:  # beside the zip too, to be read before it is downloaded
            Path(stage, name).write_bytes(archive.with_crlf(text))
        sums = "".join(f"{_sha256(os.path.join(stage, name))}  {name}\n" for name in (zip_name, "playercmd.exe"))
        Path(stage, "SHA256SUMS").write_text(sums, encoding="utf-8")
        Path(stage, "BUILDINFO").write_text(
            buildinfo.buildinfo_text(version, source, built, _sha256(exe), subject, dated, clamped, machine),
            encoding="utf-8")
        if options.url_base:
            manifests.write_manifests(stage, zip_name, version, options.version_url, options.homepage, source.epoch,
                                      changelog, source.read("LICENSE").decode("utf-8"), notes_version)
        _publishable(stage)
        kept, placed_left = outdir.put_in_place(stage, out)
        stage = None
    finally:
        with signals_held():
            left = [placed_left, outdir.remove_release(stage), remove_scratch(scratch)]
    # From here on the new release is in place: the run is a success, whatever the rest does.
    line = outdir.placed_line(out, kept, list(filter(None, left)))
    if line:
        _say(f"release: {line}")
    if options.url_base and not options.homepage:
        _tell(f"home page in the manifests: {versions_root(options.version_url)}, the folder above this version's "
              "(where Scoop looks for the next one; --homepage gives another)\n")
    _tell(Path(out, "SHA256SUMS").read_text(encoding="utf-8"))


def _say(line):
    """A line on stderr, which may be closed or broken: nothing is then said."""
    try:
        print(line, file=sys.stderr, flush=True)
    except (OSError, ValueError, AttributeError):
        pass


def _tell(text):
    """text on stdout once the release is in place: a closed or broken stdout changes nothing,
    and leaves nothing for Python to complain of at exit."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except (OSError, ValueError, AttributeError):
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        except OSError:
            pass


def _user_texts(source, subject, options):
    """What a Windows user reads: the manual with this release's signer and home page, the
    license and the changelog, as plain text."""
    from . import manual

    version_url = options.version_url
    homepage = options.homepage or (versions_root(version_url) if version_url else None)
    facts = {"signature": manual.signature_step(subject), "version": manual.version_note(options.version),
             "managers": manual.managers_step(version_url), "license": manual.LICENSE_NOTE,
             "updates": manual.updates_section(homepage, version_url, options.version, options.scoop_bucket)}
    readme = manual.manual(source.read("README.md").decode("utf-8"), facts, options.version)
    changelog = manual.to_text(source.read("CHANGELOG.md").decode("utf-8"))
    return [("README.txt", readme.encode()), ("LICENSE.txt", source.read("LICENSE")), ("CHANGELOG.txt", changelog.encode())]


def _what(source):
    return f"commit {source.commit}" if source.commit else "the tree"


def _publishable(stage):
    """Readable by all, whatever the umask, so that a web server can publish it."""
    for folder, _, files in os.walk(stage):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)


class _Interrupted(Exception):
    pass


def _interrupt(signal_number, _frame):
    # One interrupt is enough: a burst of them must not cut the cleanup that this one starts.
    _quiet_signals()
    raise _Interrupted(signal_number)


def _quiet_signals():
    """From the first interrupt, and before the last line: from here on the run only cleans up,
    says its line and ends, so a signal neither cuts that short into a traceback nor changes the
    exit code."""
    for signal_number in SIGNALS:
        signal.signal(signal_number, signal.SIG_IGN)


def main(arguments, password):
    """password is PLAYERCMD_SIGN_PASSWORD, taken out of the environment before anything ran."""
    root = Path(__file__).resolve().parent.parent
    try:
        for signal_number in SIGNALS:
            signal.signal(signal_number, _interrupt)
        options = _parse(arguments, version_of(root))
        from .build import zip_writer

        writer = zip_writer()  # before anything is installed
        _lib_sh(root, 'ensure_packages "${BUILD_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" git', group=False)
        _release(root, options, password, os.environ, writer)
        _quiet_signals()
        return 0
    except ReleaseError as error:
        _quiet_signals()
        if error.args:
            _say(f"release: {error.args[0]}")
        return 1
    except _Interrupted as interrupt:
        _quiet_signals()
        _say("release: interrupted; the earlier release is as it was")
        return 128 + interrupt.args[0]
    except Exception as error:  # whatever it is, one line and no traceback
        _quiet_signals()
        _say(f"release: {error}")
        return 1
