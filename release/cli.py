"""scripts/release: the command line (refused with exit 2), the order of the steps, and the one
error path, where any failure is one "release:" line (exit 1)."""

import argparse
import hashlib
import os
from pathlib import Path

from . import children, errors, outdir
from .errors import Interrupted, ReleaseError
from .source import read_source, version_of
from .urls import address_problem, default_homepage, version_folder

USAGE = ("scripts/release [--sign KEY.pfx [--timestamp URL]] [--url-base URL [--homepage URL [--scoop-bucket URL]]] "
         "[--from BUILD] [--snapshot] [--out DIR]")
DESCRIPTION = """\
Builds playercmd.exe and makes dist/ (or DIR): playercmd-VERSION-win32.zip (the exe, README.txt,
LICENSE.txt and CHANGELOG.txt), those files beside it, SHA256SUMS and BUILDINFO, from the
checkout's commit, whose fresh build must give the very exe that is shipped. A commit whose
CHANGELOG.md lists changes under no dated version is refused: cut the version, or use --snapshot."""
EPILOG = """\
DEVELOPING.md, "The release", tells where a release may go (a new folder, under folders that no
other user can change), what it removes and how an interrupt ends it. The password of KEY.pfx
comes from PLAYERCMD_SIGN_PASSWORD. Paths are taken from where the caller stands."""
SNAPSHOT = "-snapshot"


class _Parser(argparse.ArgumentParser):
    """Refuses a bad command line in one line, the same way every script of the tree does."""

    def error(self, message):
        if message.startswith("unrecognized arguments: "):  # the first alone: a value after it is no option
            message = f"unknown option {message.split()[2]}"
        if message.endswith(": expected one argument"):
            message = message.removeprefix("argument ").replace(": expected one argument", " needs a value")
        errors.say(f"release: {message} (see scripts/release --help)")
        self.exit(2)


def _parse(arguments, version):
    parser = _Parser(prog="scripts/release", usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                     formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)
    parser.add_argument("--sign", metavar="KEY.pfx", help="sign the exe (Authenticode, SHA-256) before it is zipped")
    parser.add_argument("--timestamp", metavar="URL", help="have the signature timestamped by this RFC 3161 server")
    parser.add_argument("--url-base", metavar="URL", help="the folder, ending in /VERSION/ or /vVERSION/, where "
                        "the zip and SHA256SUMS are published: also writes winget/, scoop/playercmd.json and, for a "
                        "Scoop bucket's repository, bucket/playercmd.json")
    parser.add_argument("--homepage", metavar="URL", help="the project's home page in the manifests (default: a "
                        "GitHub repository's page, else the folder above the url-base, which holds every version's)")
    parser.add_argument("--scoop-bucket", metavar="URL", help="the git address of the Scoop bucket where "
                        "bucket/playercmd.json is published, for the manual's Scoop steps")
    parser.add_argument("--from", dest="from_build", metavar="BUILD", help="ship the exe already built in BUILD")
    parser.add_argument("--snapshot", action="store_true", help="a trial release of work in progress (CHANGELOG.md "
                        "lists changes above its newest version), named VERSION-snapshot wherever its version is")
    parser.add_argument("--out", metavar="DIR", help="make DIR instead of dist/")
    options = parser.parse_args(arguments)
    for name, value in vars(options).items():
        if value == "":
            parser.error(f"--{name.replace('_', '-').replace('from-build', 'from')} needs a value")
    # A bucket's manifest names the project's own page, not a folder of versions.
    for option, needed in (("timestamp", "sign"), ("homepage", "url_base"), ("scoop_bucket", "homepage")):
        if getattr(options, option) and not getattr(options, needed):
            parser.error(f"--{option.replace('_', '-')} needs --{needed.replace('_', '-')}")
    for address in (options.timestamp, options.url_base, options.homepage, options.scoop_bucket):
        problem = address and address_problem(address)
        if problem:
            parser.error(f"'{address}' {problem}")
    options.made_as = version
    options.version = f"{version}{SNAPSHOT}" if options.snapshot else version
    options.version_url, options.homepage_given = None, options.homepage is not None
    if options.url_base:
        options.version_url = version_folder(options.url_base, options.version)
        if not options.version_url:
            parser.error(f"--url-base {options.url_base} does not end in /{options.version}/ or "
                         f"/v{options.version}/: each version is published in a folder of its own")
        options.homepage = options.homepage or default_homepage(options.version_url)
    return options


def _sha256(data):
    return hashlib.sha256(data).hexdigest()


def _lib_sh(root, script, *arguments, group=True):
    """Runs bash with the scripts' shared code, as a step whose output is its own: on failure
    it has said its own "release:" line."""
    command = ["bash", "--norc", "--noprofile", "-c", f'. "$1/scripts/lib.sh" && shift && {script}', "release",
               str(root), *arguments]
    children.run(command, "a step", capture=False, group=group, stdout=2, stderr=2)  # stdout holds the release's


def _release(root, options, password, folders):
    try:
        scratch = Path(folders.scratch)
        (scratch / "tmp").mkdir()  # the programs' own temporary files go with the scratch folder
        children.settled.update(TMPDIR=scratch / "tmp")
        from .build import zip_writer_as_loaded

        writer = zip_writer_as_loaded()
        _lib_sh(root, 'ensure_packages "${BUILD_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" git', group=False)
        from . import archive, build, changelog, exe_format, manifests, signing  # what was installed

        source = read_source(root, os.environ)
        children.settled.update(SOURCE_DATE_EPOCH=source.epoch)
        inputs = read_inputs(source)
        log = inputs["CHANGELOG.md"].decode("utf-8")
        version = version_of(inputs["CMakeLists.txt"].decode("utf-8"), "the commit's CMakeLists.txt")
        if version != options.made_as:
            raise ReleaseError(f"the tree's CMakeLists.txt names version {options.made_as}, and its commit {version}: "
                               "commit the change, or release the commit as it is")
        problem = changelog.problem(log, version)
        if problem and not options.snapshot:
            raise ReleaseError(f"{problem}: cut a version first, with the project's version in CMakeLists.txt and a "
                               "dated heading '## VERSION - YYYY-MM-DD' over its changes in CHANGELOG.md, or make a "
                               "trial release with --snapshot")
        signer, key = signing.check_key(options.sign, password or "") if options.sign else (None, None)
        notes = changelog.release_notes(log, version, options.snapshot) if options.url_base else None

        edited = source.commit and len(source.git("status", "--porcelain", what="asking git for changes").splitlines())
        if edited:  # by design the commit is released: the user may have meant the edit
            errors.say(f"release: this is a release of commit {source.commit}; it leaves out the changes in {edited} "
                       "file(s) that git status shows")
        shipped_build = Path(options.from_build or root / "build" / "win32")
        if not options.from_build:
            _lib_sh(root, 'cd "$PLAYERCMD_ROOT" && build_presets "$1"', "win32:playercmd")
        shipped = (shipped_build / "playercmd.exe").read_bytes()
        found = exe_format.problems(shipped)
        if found:
            raise ReleaseError(f"{shipped_build}/playercmd.exe is no exe to ship: {found[0]}")
        fresh = build.build_afresh(source, scratch)
        built = _sha256(fresh.exe.read_bytes())
        if _sha256(shipped) != built:
            made_from = f"commit {source.commit}" if source.commit else "the tree"
            raise ReleaseError(f"the exe in {shipped_build} is not what {made_from} builds")
        machine = build.provenance(fresh, writer)

        exe = signing.signed(shipped, key, password, options.timestamp, scratch) if options.sign else shipped
        zip_name = f"playercmd-{options.version}-win32.zip"
        texts = {name: archive.with_crlf(text) for name, text in _user_texts(inputs, signer, options)}
        files = {zip_name: archive.zip_bytes(source.zip_time, [("playercmd.exe", exe), *texts.items()]), "playercmd.exe": exe,
                 **texts}
        hashes = {name: _sha256(files[name]) for name in (zip_name, "playercmd.exe")}
        sums = [f"{sha256}  {name}" for name, sha256 in hashes.items()]
        files["SHA256SUMS"] = "".join(line + "\n" for line in sums).encode()
        files["BUILDINFO"] = build.buildinfo_text(options.version, source, built, hashes["playercmd.exe"], signer,
                                                  machine).encode()
        if options.url_base:
            released = changelog.release_date(log, source.epoch, options.snapshot)
            files.update(manifests.manifests(zip_name, hashes[zip_name], options, released, notes,
                                             inputs["LICENSE"].decode()))
        outdir.write(folders, files)
        late = outdir.place(folders)
    except BaseException as error:
        errors.interrupts_off()  # the run only ends from here: no interrupt cuts the cleanup short
        error.left = outdir.remove(folders)
        raise
    # From here on the release is in place: the run is a success, whatever the rest does.
    left = outdir.remove(folders)
    if options.url_base and not options.homepage_given:
        errors.say(f"home page in the manifests: {options.homepage} (--homepage gives another)", descriptor=1)
    errors.say(*sums, descriptor=1)
    said = "; ".join(filter(None, [f"the release is in place at {folders.target}", late, left]))
    errors.say(f"release: {said}" if late or left else said, descriptor=2 if late or left else 1)
    return 0


def read_inputs(source):
    """The source's files that the release reads, each read once: what is checked is shipped."""
    return {name: source.read(name) for name in ("CMakeLists.txt", "CHANGELOG.md", "README.md", "LICENSE")}


def _user_texts(inputs, signer, options):
    """What a Windows user reads: the manual, the license and the changelog, as plain text."""
    from . import manual, markdown

    facts = {"signature": manual.signature_step(signer), "version": manual.version_note(options.version, options.made_as),
             "license": manual.LICENSE_NOTE, **manual.places(options.version_url, options.homepage, options.scoop_bucket)}
    readme = manual.manual(inputs["README.md"].decode("utf-8"), facts, options.version)
    return [("README.txt", readme.encode()), ("LICENSE.txt", inputs["LICENSE"]),
            ("CHANGELOG.txt", markdown.to_text(inputs["CHANGELOG.md"].decode("utf-8")).encode())]


def main(arguments, password):
    """password is PLAYERCMD_SIGN_PASSWORD, taken out of the environment before anything ran."""
    root = Path(__file__).resolve().parent.parent
    folders = None
    try:
        options = _parse(arguments, version_of((root / "CMakeLists.txt").read_text(encoding="utf-8")))
        folders, unfinished = outdir.look(options.out or str(root / "dist"))
        errors.say(*(f"release: {line}" for line in unfinished))
        outdir.make(folders)
        return _release(root, options, password, folders)
    except (Exception, Interrupted) as error:  # whatever it is, one line and no traceback
        errors.interrupts_off()
        left = getattr(error, "left", None)  # what the run made and could not remove
        if isinstance(error, Interrupted):
            return errors.said_interrupted(error, left)
        if isinstance(error, ReleaseError):
            words = error.args[0] if error.args else None
        elif isinstance(error, OSError):  # DIR is not touched before the release is in place
            words = f"{error.filename}: {error.strerror}; " + \
                (f"{folders.target} is as it was" if folders else errors.UNTOUCHED)
        else:
            words = str(error)
        if words or left:
            errors.say("release: " + "; ".join(filter(None, [words, left])))
        return 1
