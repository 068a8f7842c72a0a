"""Where the release goes: only into an absent or empty folder, in one rename of its stage, so
that nothing that the run did not make is ever moved, changed or removed. Each row sets up the
out folder (DIR) beside a folder of someone else's, runs the release (stopped, signalled or
disturbed at one step), and holds DIR, its parent and the folder beside it, byte for byte, and
what was said, to what must be."""

import os
import re
import shlex
import signal
import stat
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
from conftest import BUILD, JOBS, SOURCE, can_mount, one_line, snapshot, stopped

STAGE = ".playercmd-release-unfinished."
INTERRUPTED = "release: interrupted; nothing was touched"
CODES = {"SIGINT": 130, "SIGTERM": 143, "SIGHUP": 129}


def command(project, out, strace=()):
    return [*strace, str(project / "scripts" / "release"), "--from", str(BUILD), "--out", str(out)]


def run(project, out, tmp, strace=(), **options):
    tmp.mkdir(parents=True, exist_ok=True)
    return subprocess.run(command(project, out, strace), capture_output=True, text=True,
                          env=dict(os.environ, TMPDIR=str(tmp)), **options)


def traced(project, out, tmp, calls):
    """strace's log of a whole run that succeeds, with its system calls of calls traced."""
    log = tmp.parent / "strace.log"
    done = run(project, out, tmp, strace=("strace", "-o", str(log), "-e", f"trace={calls}"))
    assert done.returncode == 0, done.stderr
    return log.read_text()


def placed(out):
    return f"the release is in place at {out}\n"


@pytest.fixture(scope="module")
def new(project, tmp_path_factory):
    """What a release of now holds."""
    work = tmp_path_factory.mktemp("new")
    done = run(project, work / "dist", work / "tmp")
    assert done.returncode == 0 and done.stdout.endswith(placed(work / "dist")), done.stderr
    return snapshot(work / "dist")


def work_folder(tmp_path):
    """A work folder with a folder beside DIR that holds someone else's files. Its name needs
    quoting in a shell, as a user's folder may."""
    work = tmp_path / "my work $HOME"
    (work / "beside" / "scoop").mkdir(parents=True)
    (work / "beside" / "playercmd.json").write_text("their manifest\n")
    (work / "beside" / "scoop" / "playercmd.json").write_text("their other manifest\n")
    return work


def an_earlier_release(out):
    for name in ("playercmd-1.2.0-win32.zip", "SHA256SUMS", "README.txt", "scoop/playercmd.json"):
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_text(f"the earlier {name}\n")


def a_users_file(out):
    out.mkdir()
    (out / "README.txt").write_text("my own notes\n")


# What DIR is before the run, and what the run says of it: None where it goes in.
INTO = "and a release goes only into a new folder or an empty one of this user's"
REMOVE = f"{INTO}: remove it (rm -r -- {{out}}) or choose another --out"
OTHER = f"{INTO}: choose another --out"
SETUPS = [
    ("absent", lambda out: None, None),
    ("empty", lambda out: out.mkdir(), None),
    ("an earlier release", an_earlier_release,
     f"holds README.txt, SHA256SUMS, playercmd-1.2.0-win32.zip and 1 more, {REMOVE}"),
    ("a user's file", a_users_file, f"holds README.txt, {OTHER}"),
    ("a user's file beside a release's", lambda out: (out.mkdir(), (out / "SHA256SUMS").write_text("sums\n"),
                                                      (out / "thesis.docx").write_text("mine\n")),
     f"holds SHA256SUMS, thesis.docx, {OTHER}"),
    ("hidden entries alone", lambda out: (out.mkdir(), (out / ".git").mkdir(), (out / ".htaccess").write_text("")),
     f"holds .git, .htaccess, {OTHER}"),
    ("a link", lambda out: out.symlink_to("beside"), f"is a symbolic link, {OTHER}"),
    ("a file", lambda out: out.write_text("a file\n"), f"is no folder, {OTHER}"),
]


@pytest.mark.parametrize("what, setup, refused", SETUPS, ids=[row[0] for row in SETUPS])
def test_a_release_goes_only_into_a_new_or_empty_folder(project, tmp_path, new, what, setup, refused):
    work = work_folder(tmp_path)
    out = work / "dist"
    setup(out)
    before = snapshot(work)
    done = run(project, out, tmp_path / "tmp")
    assert os.listdir(tmp_path / "tmp") == [], what
    if refused is None:
        assert done.returncode == 0 and done.stderr == "" and done.stdout.endswith(placed(out)), (what, done.stderr)
        assert snapshot(out) == new and sorted(os.listdir(work)) == ["beside", "dist"], what
        others = lambda found: {name: it for name, it in found.items() if not name.startswith("dist")}  # noqa: E731
        assert others(snapshot(work)) == others(before), what
        return
    assert done.returncode == 1 and one_line(done) == \
        f"release: {out} {refused.format(out=shlex.quote(str(out)))}; nothing was touched", what
    assert snapshot(work) == before, what


def _before_the_rename(project, out, tmp, fsyncs, change):
    """The run stopped once it has written the stage through to the disk, just before its
    rename; changed by change while it stands, and let go."""
    tmp.mkdir()
    return stopped(command(project, out), f"fsync:when={fsyncs}", lambda: change(out, next(out.parent.glob(f"{STAGE}*"))),
                   env=dict(os.environ, TMPDIR=str(tmp)))


def a_note_put_in(out, stage=None):
    (out / "note.txt").write_text("written meanwhile\n")


def made_a_link(out, stage=None):
    out.rmdir()
    out.symlink_to("beside")


def a_link_in_the_stage_and_a_note(out, stage):
    """Root puts links into the stage, where the run alone writes: its removal must not follow
    them."""
    (stage / "beside").symlink_to(out.parent / "beside")
    (stage / "beside.json").symlink_to(out.parent / "beside" / "playercmd.json")
    a_note_put_in(out)


def an_empty_folder_made(out, stage=None):
    out.mkdir()


# What changes between the look and the rename (DIR empty at the look, or absent), what DIR then
# is, and what the run says of it.
CHANGES = [
    ("an entry put into DIR", True, a_note_put_in, a_note_put_in, "holds note.txt"),
    ("DIR made a link", True, made_a_link, made_a_link, "is a symbolic link"),
    ("links in the stage", True, a_link_in_the_stage_and_a_note, a_note_put_in, "holds note.txt"),
    ("an empty DIR made where there was none", False, an_empty_folder_made, an_empty_folder_made,
     "was made by someone else"),
]


@pytest.mark.parametrize("what, existed, change, became, now", CHANGES, ids=[row[0] for row in CHANGES])
def test_a_folder_that_changed_since_the_look_is_left_as_it_became(project, tmp_path, fsyncs, what, existed, change,
                                                                    became, now):
    work = work_folder(tmp_path)
    out = work / "dist"
    if existed:
        out.mkdir()
    done = _before_the_rename(project, out, tmp_path / "tmp", fsyncs["before"], change)
    assert done.returncode == 1 and one_line(done) == \
        f"release: cannot put the release in place: {out} {now} since it was looked at; {out} is as it was", what
    expected = work_folder(tmp_path / "expected")
    if existed:
        (expected / "dist").mkdir()
    became(expected / "dist")
    assert snapshot(work) == snapshot(expected), what
    assert os.listdir(tmp_path / "tmp") == [], what


# How a program is started: vfork, or a fork (clone) where the child must run code first.
STARTS = "clone,vfork"


@pytest.fixture(scope="module")
def fsyncs(project, tmp_path_factory):
    """How many times a run calls fsync, before its rename and in all; and which program that
    it starts is the first of its proof build, started once its scratch folder is made."""
    work = tmp_path_factory.mktemp("counting")
    log = traced(project, work / "dist", work / "tmp", f"fsync,renameat2,mkdir,{STARTS}")
    calls = re.findall(r"^(fsync|renameat2|mkdir|clone|vfork)\((.*)", log, re.M)
    placed_at = len(calls) - 1 - [call for call, _ in calls][::-1].index("renameat2")  # the first tries the file system
    exported_at = next(index for index, (call, what) in enumerate(calls) if call == "mkdir" and "/source" in what)
    names = [call for call, _ in calls]
    return {"before": names[:placed_at].count("fsync"), "all": names.count("fsync"),
            "build": sum(call in STARTS.split(",") for call in names[:exported_at]) + 1}


# The table below in three parts, which run side by side: each stop is a whole release.
PARTS = {"SIGINT": lambda call, sent: sent == "SIGINT" and call != "rmdir",
         "SIGKILL": lambda call, sent: sent == "SIGKILL",
         "SIGTERM, SIGHUP and a failed run": lambda call, sent: sent in ("SIGTERM", "SIGHUP") or call == "rmdir"}


@pytest.mark.parametrize("part", PARTS)
def test_an_interrupt_or_a_kill_at_any_step_leaves_nothing_but_its_own_stage(project, tmp_path, new, fsyncs, part):
    """A signal at each step of the run's own process: as its folders are made (mkdir of the
    stage, its lock, its release folder made and renamed into place, which tries the file
    system's rename; mkdir of the scratch folder), as each file is written through to the disk
    (fsync), at the rename and at the parent's fsync after it. Before the rename an interrupt
    ends the run in one line and leaves DIR absent, and a kill leaves the stage, which the next
    run for that parent names and leaves alone once it holds its release folder (before, the
    stage may be a run's that has not locked it yet); from the rename on the release is in
    place. (While a program of the build runs, below: how often the run waits on one is no
    count to rely on.)"""
    assert fsyncs["before"] >= 8 and fsyncs["all"] == fsyncs["before"] + 1, fsyncs
    steps = [("mkdir", 1), ("flock", 1), ("mkdirat", 1), ("renameat2", 1), ("mkdir", 2), ("renameat2", 2)]
    steps += [("fsync", k) for k in range(1, fsyncs["all"] + 1)]
    stops = [(call, k, sent) for call, k in steps for sent in ("SIGINT", "SIGKILL")]
    stops += [("mkdir", 2, sent) for sent in ("SIGTERM", "SIGHUP")]
    # An interrupt as the proof build's first program starts: it is ended with the run.
    stops += [(STARTS, fsyncs["build"], sent) for sent in ("SIGINT", "SIGTERM")]
    # A run that fails at its rename, interrupted as it removes its folders (rmdir).
    failing = ("-e", "inject=renameat2:error=EIO:when=2")
    stops += [("rmdir", k, "SIGINT") for k in (1, 2)]
    stops = [(call, k, sent) for call, k, sent in stops if PARTS[part](call, sent)]

    def stop(at):
        call, k, sent = at
        work = work_folder(tmp_path / f"{call}-{k}-{sent}")
        done = run(project, work / "dist", work.parent / "tmp", strace=(
            "strace", "-o", "/dev/null", *(failing if call == "rmdir" else ()),
            "-e", f"inject={call}:signal={sent}:when={k}"))
        return at, work, done

    with ThreadPoolExecutor(max_workers=JOBS or os.cpu_count()) as pool:
        outcomes = list(pool.map(stop, stops))
    beside = snapshot(work_folder(tmp_path / "reference") / "beside")
    for (call, k, sent), work, done in outcomes:
        where = f"{sent} at {call} #{k}"
        # The signal comes as the call starts: a kill ends the run before it, an interrupt is
        # taken once it has returned.
        after = (call, k) == ("renameat2", 2) and sent != "SIGKILL" or call == "fsync" and k > fsyncs["before"]
        stages = sorted(work.glob(f"{STAGE}*"))
        assert snapshot(work / "beside") == beside, where
        if call == "rmdir":  # the failure's line, and its cleanup whole
            assert done.returncode == 1 and one_line(done) == f"release: cannot put the release in place: " \
                f"Input/output error; {work / 'dist'} is as it was", (where, done.returncode, done.stderr)
            assert sorted(os.listdir(work)) == ["beside"] and os.listdir(work.parent / "tmp") == [], \
                (where, os.listdir(work))
        elif after:
            assert done.returncode == (-9 if sent == "SIGKILL" else 0), (where, done.returncode, done.stderr)
            assert snapshot(work / "dist") == new and stages == [], (where, stages)
            if sent != "SIGKILL":
                assert done.stderr == "" and done.stdout.endswith(placed(work / "dist")), (where, done.stderr)
        elif sent == "SIGKILL":
            # A kill at a call's start comes before the call: at the first mkdir, no stage is made.
            assert done.returncode == -9 and not os.path.lexists(work / "dist") and len(stages) == ((call, k) != \
                ("mkdir", 1)), (where, done.returncode, stages)
            named_by_the_next_run(project, work, stages, where)
        else:
            assert done.returncode == CODES[sent] and one_line(done) == INTERRUPTED, \
                (where, done.returncode, done.stderr)
            assert sorted(os.listdir(work)) == ["beside"] and os.listdir(work.parent / "tmp") == [], \
                (where, os.listdir(work))
            assert not processes_naming(str(work.parent / "tmp")), where


# A run that cannot remove a file it made (every unlink fails), stopped by an interrupt or by a
# failed rename: its line names what it left, and says nothing of an untouched DIR.
LEFT = [("an interrupt", ("-e", "inject=fsync:signal=SIGINT:when=1"), 130, "release: interrupted; left over: "),
        ("a failed rename", ("-e", "inject=renameat2:error=EIO:when=2"), 1, "release: cannot put the release in place: "
         "Input/output error; {out} is as it was; left over: ")]


@pytest.mark.parametrize("what, planted, code, said", LEFT, ids=[row[0] for row in LEFT])
def test_what_a_run_cannot_remove_is_named(project, tmp_path, what, planted, code, said):
    work = work_folder(tmp_path)
    done = run(project, work / "dist", tmp_path / "tmp", strace=(
        "strace", "-o", "/dev/null", "-e", "inject=unlink:error=EPERM", *planted))
    line = one_line(done)
    assert done.returncode == code and line.startswith(said.format(out=work / "dist")), line
    assert "(Operation not permitted)" in line and "nothing was touched" not in line, line


def test_an_ended_program_is_reaped_while_its_group_is_awaited():
    """A program that ends at SIGTERM is reaped at once: a zombie would stay in its group, which
    would then be awaited for the five seconds of SIGTERM and five more of SIGKILL."""
    from release import children

    process = subprocess.Popen(["sleep", "60"], process_group=0)
    started = time.monotonic()
    children._end_group(process)
    assert process.poll() == -signal.SIGTERM and time.monotonic() - started < 4


def test_a_setup_that_fails_ends_its_cleanup_whatever_comes(project, tmp_path):
    """The scratch folder cannot be made, and an interrupt comes as the stage is removed: the
    stage goes all the same, and the failure is what is said."""
    work = work_folder(tmp_path)
    done = run(project, work / "dist", tmp_path / "tmp", strace=(
        "strace", "-o", "/dev/null", "-e", "inject=mkdir:error=EACCES:when=2", "-e", "inject=rmdir:signal=SIGINT:when=1"))
    assert done.returncode == 1 and one_line(done) == \
        f"release: cannot write in {tmp_path / 'tmp'}: Permission denied; nothing was touched", done.stderr
    assert sorted(os.listdir(work)) == ["beside"] and os.listdir(tmp_path / "tmp") == []


def named_by_the_next_run(project, work, stages, where):
    """A run for the same parent names each stage left there that holds its release folder,
    and leaves everything as it was."""
    before = snapshot(work)
    later = run(project, work / "later", work.parent / "tmp")
    stages = [stage for stage in stages if (stage / "release").is_dir()]
    assert later.returncode == 0 and later.stderr.splitlines() == [
        f"release: {stage} is what a release that did not finish left; it is left alone, and "
        f"rm -r -- {shlex.quote(str(stage))} removes it" for stage in stages], (where, later.stderr)
    assert {name: it for name, it in snapshot(work).items() if not name.startswith("later")} == before, where


def _another_users_stage(work):
    if os.geteuid() != 0:
        pytest.skip("only root can give a folder to another user")
    stage = work / f"{STAGE}theirs"
    (stage / "release").mkdir(parents=True)
    os.chown(stage, 65534, 65534)
    stage.chmod(0)


# Folders by a stage's name beside DIR, and what a run says of them: it names a stage of its
# own that no run holds, and only once it holds its release folder (which its run makes once it
# holds the lock), in a line that shows its name and offers rm -r only where a shell takes it.
STAGES = [
    ("a stage made and not yet locked", lambda work: (work / f"{STAGE}young").mkdir(), []),
    ("a file by a stage's name", lambda work: (work / f"{STAGE}notes").write_text("mine\n"), []),
    ("a link by a stage's name to a folder like one", lambda work: (
        (work / "beside" / "old" / "release").mkdir(parents=True), (work / f"{STAGE}link").symlink_to("beside/old")), []),
    ("another user's, which they alone can read", _another_users_stage, []),
    ("one named with a line break", lambda work: (work / f"{STAGE}a\nb" / "release").mkdir(parents=True),
     [f"release: {{work}}/{STAGE}a\\x0ab is what a release that did not finish left; it is left alone"]),
]


@pytest.mark.parametrize("what, plant, said", STAGES, ids=[row[0] for row in STAGES])
def test_a_run_names_only_its_own_stages_that_no_run_holds(project, tmp_path, what, plant, said):
    work = work_folder(tmp_path)
    plant(work)
    done = run(project, work / "dist", tmp_path / "tmp")
    assert done.returncode == 0 and done.stderr.splitlines() == [line.format(work=work) for line in said], done.stderr


def while_compiling(project, out, tmp, send):
    """The run, and send(pid) once a compiler of its proof build runs (its grandchild, with
    its temporary files in the run's scratch folder)."""
    tmp.mkdir(parents=True)
    running = subprocess.Popen(command(project, out), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, TMPDIR=str(tmp)))
    compiling = False
    for _ in range(12000):
        compiling = any("cc1plus" in line for line in processes_naming(str(tmp)))
        if compiling or running.poll() is not None:
            break
        time.sleep(0.005)
    assert compiling, "no compiler of the proof build was seen running"
    assert [name.startswith("playercmd-release.") for name in os.listdir(tmp)] == [True], os.listdir(tmp)
    sent = time.monotonic()
    send(running)
    stdout, stderr = running.communicate(timeout=120)
    assert time.monotonic() - sent < 20, f"the run ended {time.monotonic() - sent:.1f} s after the signal"
    return subprocess.CompletedProcess(running.args, running.returncode, stdout, stderr)


@pytest.mark.parametrize("sent", ["SIGINT", "SIGTERM", "SIGHUP", "SIGKILL"])
def test_a_signal_while_a_compiler_runs(project, tmp_path, sent):
    """The build that the run started ends with it (the compiler is its grandchild); an
    interrupt is one line and leaves nothing, a kill leaves the stage for the next run to name."""
    work = work_folder(tmp_path)
    tmp = tmp_path / "tmp"
    done = while_compiling(project, work / "dist", tmp, lambda running: running.send_signal(getattr(signal, sent)))
    stages = sorted(work.glob(f"{STAGE}*"))
    assert not os.path.lexists(work / "dist"), sent
    if sent == "SIGKILL":
        assert done.returncode == -9 and len(stages) == 1, (done.returncode, stages)
        named_by_the_next_run(project, work, stages, sent)
        return
    assert done.returncode == CODES[sent] and one_line(done) == INTERRUPTED, (done.returncode, done.stderr)
    assert stages == [] and os.listdir(tmp) == [] and not processes_naming(str(tmp)), (stages, os.listdir(tmp))


@pytest.mark.parametrize("sent", ["SIGINT", "SIGTERM", "SIGHUP"])
def test_an_interrupt_while_the_interpreter_starts_is_not_lost(project, tmp_path, sent):
    """Sent as the interpreter opens the release's own code, before any handler of the release
    is in place: it waits until the handler takes it, and the run ends in one line."""
    for opened in (project / "scripts" / "release", project / "release" / "errors.py"):
        work = tmp_path / f"{sent}-{opened.name}"
        done = run(project, work / "dist", work / "tmp",
                   strace=("strace", "-o", "/dev/null", "-P", str(opened), "-e", f"inject=all:signal={sent}:when=1"))
        assert done.returncode == CODES[sent] and one_line(done) == INTERRUPTED, (opened, done.returncode, done.stderr)
        assert sorted(os.listdir(work)) == ["tmp"] and os.listdir(work / "tmp") == [], (opened, os.listdir(work))


def test_a_signal_as_the_interpreter_ends_does_not_end_it(project, tmp_path):
    """Python puts the default handlers back as it exits, after the run's line: a signal that
    comes then (here SIGTERM, at each of those calls) must not end the process by that signal."""
    log = traced(project, tmp_path / "plain", tmp_path / "tmp", "rt_sigaction")
    calls = [line for line in log.splitlines() if line.startswith("rt_sigaction(")]
    put_back = next(number for number, call in enumerate(calls, 1)
                    if re.match(r"rt_sigaction\(SIG(INT|TERM|HUP), \{sa_handler=SIG_DFL.*\{sa_handler=0x", call))
    done = run(project, tmp_path / "dist", tmp_path / "tmp", strace=(
        "strace", "-o", "/dev/null", "-e", "inject=mkdir:signal=SIGINT:when=2",
        "-e", f"inject=rt_sigaction:signal=SIGTERM:when={put_back}+"))
    assert done.returncode == 130 and one_line(done) == INTERRUPTED, (done.returncode, done.stderr)


# What fails once the release is in place, and what the run says of it: it is a success.
AFTER_THE_RENAME = [
    ("the parent's fsync", lambda fsyncs: f"inject=fsync:error=EIO:when={fsyncs['all']}",
     "it may not be on the disk yet (Input/output error)", ["beside", "dist"]),
    ("the stage's removal", lambda fsyncs: "inject=unlinkat:error=EBUSY:when=1",
     "its stage is left over (Device or resource busy)", None),
]


@pytest.mark.parametrize("what, planted, said, left", AFTER_THE_RENAME, ids=[row[0] for row in AFTER_THE_RENAME])
def test_a_failure_after_the_rename_is_said_and_no_failure(project, tmp_path, new, fsyncs, what, planted, said, left):
    out = work_folder(tmp_path) / "dist"
    done = run(project, out, tmp_path / "tmp", strace=("strace", "-o", "/dev/null", "-e", planted(fsyncs)))
    assert done.returncode == 0 and one_line(done) == f"release: the release is in place at {out}; {said}", done.stderr
    assert snapshot(out) == new
    names = sorted(os.listdir(out.parent))
    assert names == left if left else names[0].startswith(STAGE) and names[1:] == ["beside", "dist"], names


def test_two_runs_for_one_folder_at_once_make_one_release(project, tmp_path, new):
    work = work_folder(tmp_path)
    out = work / "dist"
    with ThreadPoolExecutor(max_workers=2) as pool:
        outcomes = list(pool.map(lambda n: run(project, out, tmp_path / f"tmp{n}"), (1, 2)))
    assert sorted(done.returncode for done in outcomes) == [0, 1], [done.stderr for done in outcomes]
    refused = next(done for done in outcomes if done.returncode == 1)
    assert re.fullmatch(rf"release: ({re.escape(str(out))} holds .*, and a release goes only into a new or empty "
                        rf"folder: .*|cannot put the release in place: {re.escape(str(out))} holds .* since it was "
                        rf"looked at; {re.escape(str(out))} is as it was)", one_line(refused)), refused.stderr
    assert snapshot(out) == new and sorted(os.listdir(work)) == ["beside", "dist"]


def _closed_stdout():
    os.close(1)


def _stdout_of_a_reader_gone():
    reader, writer = os.pipe()
    os.close(reader)
    os.dup2(writer, 1)


def _folder_moved_away(out):
    """A publishing job that takes DIR away as soon as the release is in it."""
    def watch():
        deadline = time.monotonic() + 120
        while not out.exists() and time.monotonic() < deadline:
            time.sleep(0.001)
        out.rename(out.parent / "published")
    return watch


@pytest.mark.parametrize("stdout", ["closed", "broken pipe", "full disk", "DIR moved away"])
def test_once_in_place_the_release_succeeds_whatever_comes(project, tmp_path, new, stdout):
    out = tmp_path / "dist"
    environment = dict(os.environ, TMPDIR=str(tmp_path))
    if stdout == "DIR moved away":
        with ThreadPoolExecutor(max_workers=1) as pool:
            moved = pool.submit(_folder_moved_away(out))
            done = subprocess.run(command(project, out), capture_output=True, text=True, env=environment)
            moved.result(timeout=150)
        assert done.returncode == 0 and done.stderr == "" and done.stdout.endswith(placed(out)), done.stderr
        assert snapshot(tmp_path / "published") == new
        return
    if stdout == "full disk":
        with open("/dev/full", "w") as full:
            done = subprocess.run(command(project, out), stdout=full, stderr=subprocess.PIPE, text=True,
                                  env=environment)
    else:
        setup = _closed_stdout if stdout == "closed" else _stdout_of_a_reader_gone
        done = subprocess.run(command(project, out), stderr=subprocess.PIPE, text=True, env=environment,
                              preexec_fn=setup)
    assert done.returncode == 0 and done.stderr == "", (stdout, done.returncode, done.stderr)
    assert snapshot(out) == new


@pytest.mark.parametrize("mask", [0o077, 0o477])
def test_the_release_is_readable_by_all_whatever_the_umask(project, tmp_path, new, mask):
    """Under a umask that takes even the owner's reading away, the run's own folders still work,
    and the release is readable by all."""
    out = tmp_path / "dist"
    done = run(project, out, tmp_path / "tmp", preexec_fn=lambda: os.umask(mask))
    assert done.returncode == 0, done.stderr
    assert snapshot(out) == new and os.listdir(tmp_path / "tmp") == []


def test_a_burst_of_interrupts_while_a_compiler_runs_is_one_line(project, tmp_path):
    """SIGINT to the release alone, again and again, while a compiler of its proof build runs:
    the first ends the run, and the others cannot cut its cleanup or its line short."""
    out, tmp = tmp_path / "dist", tmp_path / "tmp"

    def burst(running):
        for _ in range(40):
            if running.poll() is not None:
                break
            running.send_signal(signal.SIGINT)
            time.sleep(0.005)

    done = while_compiling(project, out, tmp, burst)
    assert done.returncode == 130 and done.stderr.splitlines() == [INTERRUPTED], (done.returncode, done.stderr)
    assert not out.exists() and os.listdir(tmp_path) == ["tmp"] and os.listdir(tmp) == []
    assert not processes_naming(str(tmp)), processes_naming(str(tmp))


def processes_naming(text):
    """The command lines of the running processes that hold text."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                line = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in line:
            found.append(line)
    return found


def test_the_release_reaches_the_disk_before_the_rename(project, tmp_path):
    """Every file and folder of the new release is written through (fsync) before the rename,
    and the folder around it after, so that a power loss cannot leave a release that looks
    whole."""
    out = tmp_path / "dist"
    calls = re.findall(r"^(fsync|renameat2)\(", traced(project, out, tmp_path / "tmp", "fsync,renameat2"), re.M)
    entries = sum(1 for _ in out.rglob("*")) + 1  # and the folder itself
    placed_at = len(calls) - 1 - calls[::-1].index("renameat2")
    assert calls[:placed_at].count("fsync") >= entries and calls[placed_at + 1:] == ["fsync"], calls


HELD = """
import os, signal
from release import errors

signal.signal(signal.SIGHUP, signal.SIG_IGN)
errors.take_over()
assert signal.getsignal(signal.SIGHUP) == signal.SIG_IGN
ran_on = False
try:
    with errors.interrupts_deferred():
        os.kill(os.getpid(), signal.SIGTERM)
        ran_on = True
except errors.Interrupted:
    print("interrupted after the block" if ran_on else "interrupted inside the block")
os.kill(os.getpid(), signal.SIGINT)
os.kill(os.getpid(), signal.SIGTERM)
assert signal.getsignal(signal.SIGINT) == signal.getsignal(signal.SIGTERM) == errors._interrupt
print("the rest ignored")
"""


def test_the_first_interrupt_makes_the_rest_ignored_and_a_held_one_waits():
    """A held step runs whole, and its interrupt is raised after it; a second signal then raises
    nothing, and the handler stays in place, so that a burst cannot find it gone. A signal that
    the caller ignores (nohup's SIGHUP) stays ignored. (In a process of its own, one thread, as
    the release is: the signal mask is a thread's.)"""
    done = subprocess.run(["/usr/bin/python3", "-B", "-c", HELD], capture_output=True, text=True, cwd=SOURCE)
    assert done.returncode == 0 and done.stdout == "interrupted after the block\nthe rest ignored\n", done


def test_each_exe_is_read_once(project, tmp_path):
    """What is checked is what is shipped: the run itself opens the given build's exe and the
    proof build's once each, so that a file swapped after a check cannot reach the release."""
    log = traced(project, tmp_path / "dist", tmp_path / "tmp", "openat")
    opened = re.findall(r'^openat\([^"]*"([^"]*/playercmd\.exe)", O_RDONLY', log, re.M)
    assert len(opened) == 2 and opened.count(str(BUILD / "playercmd.exe")) == 1, opened
    assert [path for path in opened if path.startswith(str(tmp_path / "tmp"))], opened


# What is mounted on the stage's release folder, which folder is removed (the stage, or the
# release folder itself, as when the scratch folder or a stage is mounted over), and what the
# stage holds then.
MOUNTS = [("tmpfs", "", ["release"]), ("bind", "", ["release"]),
          ("tmpfs over the folder removed", "/release", ["mine.txt", "release"])]


@pytest.mark.parametrize("mount, removed, kept", MOUNTS, ids=[row[0] for row in MOUNTS])
def test_nothing_is_removed_across_a_mount(tmp_path, mount, removed, kept):
    """A file system mounted inside one of the run's folders (here the stage's release folder), or
    over it, is left as it is, and named, when the folder is removed: a bind mount of a folder on
    the same file system too, which only the mount table tells."""
    theirs = tmp_path / "theirs"
    theirs.mkdir()
    (theirs / "theirs.txt").write_text("someone else's\n")
    stage = tmp_path / "stage"
    (stage / "release").mkdir(parents=True)
    (stage / "mine.txt").write_text("the run's\n")
    if not can_mount(stage / "release"):
        pytest.skip("no file system can be mounted here (not root, or in a container or chroot)")
    source = f"--bind {theirs}" if mount == "bind" else "-t tmpfs tmpfs"
    clear = (f"import sys; from release import outdir; print(outdir._clear(sys.argv[1] + '{removed}', "
             "outdir._mount_points())); "
             "print(sorted(outdir.os.listdir(sys.argv[1] + '/release')))")
    done = subprocess.run(["unshare", "--mount", "sh", "-c", f'mount {source} "$1/release" && touch "$1/release/x" && '
                           f'exec /usr/bin/python3 -c "$2" "$1"', "sh", str(stage), clear],
                          capture_output=True, text=True, cwd=os.environ["PLAYERCMD_SOURCE"])
    assert len(done.stdout.splitlines()) == 2, done
    left, held = done.stdout.splitlines()
    assert left == f"['{stage}/release (another file system)']" and "x" in held, done
    assert sorted(os.listdir(stage)) == kept, os.listdir(stage)
    assert (theirs / "theirs.txt").read_text() == "someone else's\n"


def test_the_folders_checked_are_the_folders_used(project, tmp_path):
    """DIR's parent and TMPDIR given through links: each is resolved once, checked, and used by
    that real path, so that a link retargeted after the check cannot take the run elsewhere."""
    (tmp_path / "real" / "tmp").mkdir(parents=True)
    (tmp_path / "link").symlink_to(tmp_path / "real")
    log = traced(project, tmp_path / "link" / "dist", tmp_path / "link" / "tmp", "mkdir")
    made = re.findall(r'^mkdir\("([^"]*)"', log, re.M)
    assert len(made) >= 3 and all(path.startswith(str(tmp_path / "real")) for path in made), made


def test_what_the_run_writes_is_its_own_until_the_rename(tmp_path):
    """The stage, its release folder and the scratch folder are the run's alone (0700) while the
    release is written, whatever the umask: a reader sees the release only once it is whole."""
    from release import outdir

    old = os.umask(0)
    try:
        folders, _ = outdir.look(str(tmp_path / "dist"))
        outdir.make(folders)
        modes = {path: stat.S_IMODE(os.stat(path).st_mode) for path in (folders.stage, folders.release,
                                                                           folders.scratch)}
        assert set(modes.values()) == {0o700}, modes
    finally:
        os.umask(old)
        outdir.remove(folders)
        os.close(folders.parent_fd)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("ended_by", ["an interrupt", "its time"])
def test_a_program_that_ignores_sigterm_is_killed_with_its_group(tmp_path, ended_by):
    """A program of the run, and one it started, that ignore SIGTERM: interrupted, or out of
    time, both are gone within the five seconds before SIGKILL, and the run goes on to its end."""
    from release import children, errors

    started = tmp_path / "started"
    script = 'trap "" TERM; sleep 30 & echo $! > "$0"; wait'
    previous = signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(errors.Interrupted(signal.SIGINT)))
    began = time.monotonic()
    try:
        if ended_by == "an interrupt":
            signal.setitimer(signal.ITIMER_REAL, 0.5)
            with pytest.raises(errors.Interrupted):
                children.run(["sh", "-c", script, str(started)], "a program")
        else:
            with pytest.raises(errors.ReleaseError, match="no answer within 0.5 s"):
                children.run(["sh", "-c", script, str(started)], "a program", seconds=0.5)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert time.monotonic() - began < 15, time.monotonic() - began
    sleeping = started.read_text().strip()
    state = Path(f"/proc/{sleeping}/stat")
    assert not state.exists() or state.read_text().split(")")[-1].split()[0] == "Z", "the program's child lives on"
