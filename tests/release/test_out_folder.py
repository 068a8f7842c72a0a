"""How the new release takes the place of the earlier one: only a folder that holds nothing but
a release is replaced, with the earlier release's own files going too; the swap is one step,
and where the file system refuses that step, the earlier release moves aside and comes back
if the new one cannot take its place. The run is stopped at every step, by a signal at the
K-th call of each system call that marks one, and must each time leave the earlier release
whole and no staging or scratch folder behind."""

import os
import re
import shutil
import signal
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
from conftest import BUILD, VERSION, one_line, snapshot

# System calls that the release's own process makes between its steps: a program it started
# ends (wait4), a folder is made (mkdir), a file is made readable (chmod), the swap (renameat2).
STEPS = ["wait4", "mkdir", "chmod", "renameat2"]
INTERRUPTED = "release: interrupted; the earlier release is as it was"


def run(project, out, tmp, strace=(), env=None, options=()):
    tmp.mkdir(exist_ok=True)
    environment = dict(os.environ, TMPDIR=str(tmp), **(env or {}))
    command = [*strace, str(project / "scripts" / "release"), "--from", str(BUILD), *options, "--out", str(out)]
    return subprocess.run(command, capture_output=True, text=True, env=environment)


def left_beside(out):
    """What a run left beside the output folder."""
    return sorted(name for name in os.listdir(out.parent) if name.startswith(".release"))


@pytest.fixture(scope="module")
def releases(project, tmp_path_factory):
    """An earlier release (with manifests and another date) and what a run of now makes."""
    work = tmp_path_factory.mktemp("releases")
    earlier, new = work / "earlier", work / "new"
    done = run(project, earlier, work / "tmp", env={"SOURCE_DATE_EPOCH": "1700000000"},
               options=("--url-base", f"https://example.org/playercmd/{VERSION}/"))
    assert done.returncode == 0, done.stderr
    assert os.listdir(earlier / "winget") and os.listdir(earlier / "scoop")
    done = run(project, new, work / "tmp")
    assert done.returncode == 0, done.stderr
    assert snapshot(earlier) != snapshot(new)
    return earlier, new


def test_an_empty_folder_or_an_earlier_release_is_replaced(project, tmp_path, releases):
    earlier, new = releases
    for name, make in (("empty", lambda out: out.mkdir()),
                       ("earlier", lambda out: shutil.copytree(earlier, out)),
                       ("sums only", lambda out: out.mkdir() or (out / "SHA256SUMS").write_text("old\n"))):
        out = tmp_path / name
        make(out)
        done = run(project, out, tmp_path / "tmp")
        assert done.returncode == 0, (name, done.stderr)
        assert snapshot(out) == snapshot(new), name
        assert left_beside(out) == [] and os.listdir(tmp_path / "tmp") == [], name
        assert done.stdout == (new / "SHA256SUMS").read_text()


def count_steps(project, out, tmp):
    log = tmp.parent / "steps.log"
    done = run(project, out, tmp, strace=("strace", "-o", str(log), "-e", "trace=" + ",".join(STEPS)))
    assert done.returncode == 0, done.stderr
    calls = re.findall(r"^(\w+)\(", log.read_text(), re.M)
    return {step: calls.count(step) for step in STEPS}


def test_an_interrupt_at_any_step_leaves_the_earlier_release_whole(project, tmp_path, releases):
    earlier, new = releases
    shutil.copytree(earlier, tmp_path / "counting" / "dist")
    counts = count_steps(project, tmp_path / "counting" / "dist", tmp_path / "counting" / "tmp")
    assert counts["wait4"] >= 10 and counts["mkdir"] >= 3 and counts["chmod"] >= 4 and counts["renameat2"] == 1, counts
    stops = [(step, k, "SIGINT") for step in STEPS for k in range(1, counts[step] + 1)]
    stops += [(step, k, signal_name) for signal_name in ("SIGTERM", "SIGHUP") for step in ("mkdir", "chmod")
              for k in range(1, counts[step] + 1)]

    def stop(at):
        step, k, signal_name = at
        work = tmp_path / f"{step}-{k}-{signal_name}"
        out = work / "dist"
        shutil.copytree(earlier, out)
        done = run(project, out, work / "tmp",
                   strace=("strace", "-o", "/dev/null", "-e", f"inject={step}:signal={signal_name}:when={k}"))
        return at, work, out, done

    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        outcomes = list(pool.map(stop, stops))
    for (step, k, signal_name), work, out, done in outcomes:
        where = f"{signal_name} at {step} #{k}"
        if step == "renameat2":
            # The swap is the last step: a signal there is let go, and the new release stands.
            assert done.returncode == 0 and snapshot(out) == snapshot(new), (where, done.stderr)
        else:
            assert done.returncode == {"SIGINT": 130, "SIGTERM": 143, "SIGHUP": 129}[signal_name], \
                (where, done.returncode, done.stderr)
            assert one_line(done) == INTERRUPTED, where
            assert snapshot(out) == snapshot(earlier), where
        assert sorted(os.listdir(work)) == ["dist", "tmp"] and os.listdir(work / "tmp") == [], (where, os.listdir(work))


def test_without_a_swap_the_earlier_release_moves_aside_and_back(project, tmp_path, releases):
    """A file system that cannot swap two folders: the earlier release moves aside while the new
    one moves in, and comes back whole when the new one cannot."""
    earlier, new = releases
    no_swap = "inject=renameat2:error=EINVAL"
    for name, faults, code in (("lands", [no_swap], 0),
                               ("cannot move in", [no_swap, "inject=rename:error=EACCES:when=2"], 1)):
        out = tmp_path / name / "dist"
        shutil.copytree(earlier, out)
        strace = ["strace", "-o", "/dev/null"]
        for fault in faults:
            strace += ["-e", fault]
        done = run(project, out, tmp_path / name / "tmp", strace=strace)
        assert done.returncode == code, (name, done.stderr)
        assert snapshot(out) == snapshot(new if code == 0 else earlier), name
        if code:
            assert one_line(done) == f"release: cannot put the release in place at {out} (Permission denied); " \
                                     "the earlier one is back"
        assert left_beside(out) == [] and os.listdir(tmp_path / name / "tmp") == [], (name, left_beside(out))


def _release_folder(folder, content):
    (folder / "scoop").mkdir(parents=True)
    for name in ("SHA256SUMS", "BUILDINFO", "scoop/playercmd.json"):
        (folder / name).write_text(f"{content} {name}\n")
    return folder


def _note(folder):
    (folder / "notes.txt").write_text("mine\n")


def _late_note(outdir, monkeypatch, tmp_path, swaps):
    """A note written into out between the last look and the swap."""
    real, calls = outdir._exchange, []

    def exchange(stage, out):
        calls.append(stage)
        if len(calls) == 1:
            _note(tmp_path / "dist")
        return real(stage, out) if swaps else False
    monkeypatch.setattr(outdir, "_exchange", exchange)


def _swap_back_fails(outdir, monkeypatch, tmp_path, swaps):
    real, calls = outdir._exchange, []

    def exchange(stage, out):
        calls.append(stage)
        if len(calls) == 2:
            raise OSError(5, "Input/output error")
        _note(tmp_path / "dist")
        return real(stage, out)
    monkeypatch.setattr(outdir, "_exchange", exchange)


def _parent_not_synced(outdir, monkeypatch, tmp_path, swaps):
    real = outdir._sync

    def sync(path):
        if os.path.abspath(path) == str(tmp_path):
            raise OSError(5, "Input/output error")
        real(path)
    monkeypatch.setattr(outdir, "_sync", sync)
    if not swaps:
        monkeypatch.setattr(outdir, "_exchange", lambda stage, out: False)


def _writer_in_the_old_folder(outdir, monkeypatch, tmp_path, swaps):
    """A shell standing in out writes on after the swap: into the earlier release's folder,
    wherever it now is, once the run has looked at it for the last time."""
    if swaps:
        real = outdir._written_meanwhile
        monkeypatch.setattr(outdir, "_written_meanwhile",
                            lambda earlier, out: real(earlier, out) or _note(Path(earlier)))
        return
    monkeypatch.setattr(outdir, "_exchange", lambda stage, out: False)
    rename = os.rename

    def moved(source, target):
        rename(source, target)
        if os.path.basename(os.path.dirname(target)).startswith(".release-old."):
            _note(Path(target))
    monkeypatch.setattr(os, "rename", moved)


EIO = "Input/output error"
REFUSED = "{out}/notes.txt was written into {out} while the release was made; {out} is back as it was, with it, " \
          "and the new release was not put in place"
# After the last look: what happens to out, what the run says, and where the earlier release
# ("back": out; "kept": where the run says) and every file of someone else's are afterwards.
AFTER_THE_SWAP = [
    ("a note before the swap", _late_note, True, REFUSED, "back"),
    # Where the earlier release moves aside, a note goes with it, and stays there.
    ("a note before the move aside", _late_note, False,
     "the release is in place at {out}; left over: {kept} (which holds notes.txt)", "gone"),
    ("the swap back fails", _swap_back_fails, True,
     "the release is in place at {out}; {out}/notes.txt was written into {out} while the release was made, and "
     f"could not go back with it ({EIO}), so the earlier release is kept at {{kept}}", "kept"),
    ("the parent's fsync fails", _parent_not_synced, True, "the release is in place at {out}; the new release may "
     f"not be on the disk yet ({EIO}), so the earlier release is kept at {{kept}}", "kept"),
    ("the parent's fsync fails, no swap", _parent_not_synced, False, "the release is in place at {out}; the new "
     f"release may not be on the disk yet ({EIO}), so the earlier release is kept at {{kept}}", "kept"),
    ("a writer after the swap", _writer_in_the_old_folder, True,
     "the release is in place at {out}; left over: {kept} (which holds notes.txt)", "gone"),
    ("a writer after the move aside", _writer_in_the_old_folder, False,
     "the release is in place at {out}; left over: {kept} (which holds notes.txt)", "gone"),
]


@pytest.mark.parametrize("what, fault, swaps, said, earlier_is", AFTER_THE_SWAP, ids=[row[0] for row in AFTER_THE_SWAP])
def test_nothing_of_someone_elses_is_lost_after_the_last_look(tmp_path, monkeypatch, what, fault, swaps, said,
                                                               earlier_is):
    import signal

    from release import outdir
    from release.errors import ReleaseError

    out = _release_folder(tmp_path / "dist", "earlier")
    stage = _release_folder(tmp_path / ".release.1.new", "new")
    earlier, new = snapshot(out), snapshot(stage)
    fault(outdir, monkeypatch, tmp_path, swaps)
    handlers = {number: signal.getsignal(number) for number in outdir.SIGNALS}
    try:
        kept, left = outdir.put_in_place(str(stage), str(out))
        lines = [outdir.placed_line(str(out), kept, [left] if left else [])]
    except ReleaseError as refusal:
        lines = [str(refusal)]
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)
    others = sorted(set(os.listdir(tmp_path)) - {"dist"})
    kept = tmp_path / others[0] if others else None
    if kept and kept.name.startswith(".release-old."):
        kept = kept / "dist"
    assert lines == [said.format(out=out, kept=kept)], (what, lines)
    notes = list(tmp_path.rglob("notes.txt"))
    assert len(notes) == (fault is not _parent_not_synced), (what, notes)
    assert all(note.read_text() == "mine\n" for note in notes), what
    without_note = lambda folder: {name: it for name, it in snapshot(folder).items() if name != "notes.txt"}  # noqa
    if earlier_is == "back":
        assert without_note(out) == earlier and snapshot(stage) == new and others == [stage.name], what
    else:
        assert snapshot(out) == new, what
        assert len(others) == 1, (what, others)
        if earlier_is == "kept":
            assert without_note(kept) == earlier, what
        else:
            assert [path.name for path in tmp_path.joinpath(others[0]).rglob("*") if path.is_file()] == ["notes.txt"]


def _closed_stdout():
    os.close(1)


def _stdout_of_a_reader_gone():
    reader, writer = os.pipe()
    os.close(reader)
    os.dup2(writer, 1)


@pytest.mark.parametrize("stdout", ["closed", "broken pipe", "full disk"])
def test_once_in_place_the_release_succeeds_whatever_stdout_does(project, tmp_path, releases, stdout):
    earlier, new = releases
    out = tmp_path / "dist"
    shutil.copytree(earlier, out)
    command = [str(project / "scripts" / "release"), "--from", str(BUILD), "--out", str(out)]
    environment = dict(os.environ, TMPDIR=str(tmp_path))
    if stdout == "full disk":
        with open("/dev/full", "w") as full:
            done = subprocess.run(command, stdout=full, stderr=subprocess.PIPE, text=True, env=environment)
    else:
        setup = _closed_stdout if stdout == "closed" else _stdout_of_a_reader_gone
        done = subprocess.run(command, stderr=subprocess.PIPE, text=True, env=environment, preexec_fn=setup)
    assert done.returncode == 0 and done.stderr == "", (stdout, done.returncode, done.stderr)
    assert snapshot(out) == snapshot(new)
    assert left_beside(out) == []


def test_what_cannot_be_removed_after_the_swap_is_named_and_the_run_succeeds(project, tmp_path, releases):
    """Removing the earlier release, and the scratch folder, fails (as in an immutable folder):
    the new release is in place, so the run succeeds, with one line naming what is left."""
    earlier, new = releases
    out = tmp_path / "dist"
    shutil.copytree(earlier, out)
    done = run(project, out, tmp_path / "tmp",
               strace=("strace", "-o", "/dev/null", "-e", "inject=unlinkat,rmdir:error=EPERM"))
    left = left_beside(out)
    assert done.returncode == 0, done.stderr
    assert snapshot(out) == snapshot(new)
    line = one_line(done)
    assert line.startswith(f"release: the release is in place at {out}; left over: "), line
    assert len(left) == 1 and f"{out.parent / left[0]} (Operation not permitted)" in line, (line, left)
    scratch = os.listdir(tmp_path / "tmp")
    assert len(scratch) == 1 and f"{tmp_path / 'tmp' / scratch[0]} (Operation not permitted)" in line, line


def _ended_pid():
    ended = subprocess.Popen(["true"])
    ended.wait()
    return ended.pid


def _rm(path):
    return f"rm -r -- {path} removes it"


def _theirs(path):
    """path made another user's, with a file of theirs in it."""
    path.mkdir(parents=True)
    (path / "theirs.txt").write_text("someone else's\n")
    for name in (path / "theirs.txt", path):
        os.chown(name, 65534, 65534)
    path.chmod(0o700)
    return path


def _immutable(path, name):
    """path with a file that not even root can remove."""
    path.mkdir(parents=True)
    (path / name).write_text("stuck\n")
    if subprocess.run(["chattr", "+i", str(path / name)], capture_output=True).returncode != 0:
        pytest.skip("no immutable file can be made here (not root, or a file system without it)")
    return path


def another_users_scratch(work, tmp, pid):
    left = _theirs(tmp / f"playercmd-release.{pid}.theirs")
    return left, f"{left}, left by a release that was killed, belongs to the user with id 65534, so it is left " \
                 f"alone; {_rm(left)}"


def another_users_stage(work, tmp, pid):
    left = _theirs(work / f".release.{pid}.theirs")
    return left, f"{left}, left by a release that was killed, belongs to the user with id 65534, so it is left " \
                 f"alone; {_rm(left)}"


def an_unremovable_scratch(work, tmp, pid):
    left = _immutable(tmp / f"playercmd-release.{pid}.stuck" / "tmp", "cc1plus.s").parent
    return left, f"{left}, left by a release that was killed, holds more than a release or cannot be removed: " \
                 f"{left} (Operation not permitted), so it is left alone; {_rm(left)}"


def a_scratch_others_can_write_into(work, tmp, pid):
    left = tmp / f"playercmd-release.{pid}.open"
    left.mkdir()
    (left / "theirs.txt").write_text("written by someone else\n")
    left.chmod(0o777)
    return left, f"{left}, left by a release that was killed, holds more than a release or cannot be removed: " \
                 f"{left} (others can write into it, so it is not removed whole), so it is left alone; {_rm(left)}"


def an_unremovable_stage(work, tmp, pid):
    left = _immutable(work / f".release.{pid}.stuck", "README.txt")
    return left, f"{left}, left by a release that was killed, holds more than a release or cannot be removed: " \
                 f"{left} (which holds README.txt), so it is left alone; {_rm(left)}"


def a_stage_with_a_users_file(work, tmp, pid):
    left = work / f".release.{pid}.stage2"
    left.mkdir()
    (left / "mine.txt").write_text("not a release's\n")
    return left, f"{left}, left by a release that was killed, holds more than a release or cannot be removed: " \
                 f"{left} (which holds mine.txt), so it is left alone; {_rm(left)}"


LEFTOVERS = [another_users_scratch, another_users_stage, an_unremovable_scratch, a_scratch_others_can_write_into,
             an_unremovable_stage, a_stage_with_a_users_file]


@pytest.mark.parametrize("setup", LEFTOVERS, ids=[setup.__name__ for setup in LEFTOVERS])
def test_what_a_killed_run_left_and_cannot_be_removed_is_named(project, tmp_path, releases, setup):
    """A folder of a killed run that is another user's, or holds what cannot or must not be
    removed, is no error: it is named, with the command that removes it, and the release goes on
    over the earlier one; what is left in it is as it was."""
    earlier, new = releases
    work, tmp = tmp_path / "work", tmp_path / "tmp"
    shutil.copytree(earlier, work / "dist")
    tmp.mkdir()
    left, said = setup(work, tmp, _ended_pid())
    before = snapshot(left)
    try:
        done = run(project, work / "dist", tmp)
        assert done.returncode == 0 and done.stderr.splitlines() == [f"release: {said}"], done.stderr
        assert snapshot(work / "dist") == snapshot(new) and snapshot(left) == before
        assert sorted(os.listdir(tmp)) == ([left.name] if left.parent == tmp else []), os.listdir(tmp)
    finally:
        subprocess.run(["chattr", "-R", "-i", str(left)], capture_output=True)


def test_what_a_killed_run_left_is_cleared_or_put_back(project, tmp_path, releases):
    """Runs for two folders of one parent, killed between their two renames where no swap is to
    be had: each earlier release waits in its own aside, which records whose it is. A run for
    the other folder leaves it there and says so; a run for the same folder puts it back, and
    the staging and scratch folders of the killed runs are removed."""
    earlier, new = releases
    work, tmp = tmp_path / "two", tmp_path / "tmp"
    killed = ["strace", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL", "-e",
              "inject=rename:signal=SIGKILL:when=2"]
    for name in ("distA", "distB"):
        shutil.copytree(earlier, work / name)
        done = run(project, work / name, tmp, strace=killed)
        assert done.returncode != 0 and not (work / name).exists(), done.stderr
    asides = {os.listdir(work / aside)[0]: work / aside for aside in os.listdir(work) if aside.startswith(".release-old.")}
    # The second run has removed the first one's scratch folder, and its stage.
    assert sorted(asides) == ["distA", "distB"] and len(os.listdir(tmp)) == 1, os.listdir(work)
    done = run(project, work / "distB", tmp)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [
        f"release: {asides['distA']} holds the earlier release of {work / 'distA'}, left by a release that was "
        "killed; the next release made there puts it back",
        f"release: the earlier release, left in {asides['distB']} by a run that was killed, is back at {work / 'distB'}"]
    assert snapshot(work / "distB") == snapshot(new) and snapshot(asides["distA"] / "distA") == snapshot(earlier)
    assert sorted(os.listdir(work)) == [asides["distA"].name, "distB"] and os.listdir(tmp) == []


def test_a_burst_of_interrupts_while_a_compiler_runs_is_one_line(project, tmp_path, releases):
    """SIGINT to the release alone, again and again, while a compiler of its proof build runs:
    one interrupt ends the run within seconds, with the build it started (the compiler is its
    grandchild), and no program starts after it; the others cannot cut its cleanup or its line
    short. The build's own temporary files were in the run's scratch folder, and went with it."""
    earlier, _ = releases
    out, tmp, log = tmp_path / "dist", tmp_path / "tmp", tmp_path / "exec.log"
    shutil.copytree(earlier, out)
    tmp.mkdir()
    command = ["strace", "-f", "-ttt", "-e", "trace=execve", "-o", str(log), str(project / "scripts" / "release"),
               "--from", str(BUILD), "--out", str(out)]
    running = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, TMPDIR=str(tmp)))
    compiling = False
    for _ in range(12000):
        compiling = any("cc1plus" in line for line in processes_naming(str(tmp)))
        if compiling or running.poll() is not None:
            break
        time.sleep(0.005)
    assert compiling, "no compiler of the proof build was seen running"
    # The compilers' temporary files are in the scratch folder, not beside it.
    assert [name.startswith("playercmd-release.") for name in os.listdir(tmp)] == [True], os.listdir(tmp)
    release_pid = int(log.read_text().split()[0])
    sent = time.time()
    for _ in range(40):
        if running.poll() is not None:
            break
        try:
            os.kill(release_pid, signal.SIGINT)
        except ProcessLookupError:  # it has ended, and strace is about to
            break
        time.sleep(0.005)
    _, err = running.communicate(timeout=120)
    ended = time.time()
    assert running.returncode == 130 and err.splitlines() == [INTERRUPTED], (running.returncode, err)
    assert ended - sent < 20, f"the run ended {ended - sent:.1f} s after the interrupt"
    started = [line for line in log.read_text().splitlines() if "execve(" in line and float(line.split()[1]) > sent]
    assert started == [], started
    assert snapshot(out) == snapshot(earlier) and left_beside(out) == [] and os.listdir(tmp) == []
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


def test_the_release_reaches_the_disk_before_the_swap(project, tmp_path):
    """Every file and folder of the new release is written through (fsync) before the swap, and
    the folder around it after, so that a power loss cannot leave a release that looks whole."""
    out = tmp_path / "dist"
    log = tmp_path / "calls.log"
    done = run(project, out, tmp_path / "tmp", strace=("strace", "-o", str(log), "-e", "trace=fsync,renameat2,rename"))
    assert done.returncode == 0, done.stderr
    calls = re.findall(r"^(fsync|renameat2|rename)\(", log.read_text(), re.M)
    entries = sum(1 for _ in out.rglob("*")) + 1  # and the folder itself
    placed = calls.index("rename")  # out was absent: the stage is renamed into place
    assert calls[:placed].count("fsync") >= entries and calls[placed + 1:] == ["fsync"], calls


def test_the_first_interrupt_makes_the_rest_ignored():
    """From the first interrupt on, the others are ignored, so that none cuts short the cleanup
    that it starts: not even one that lands while a program's group is being ended, which no
    mask holds back."""
    from release import cli

    handlers = {number: signal.getsignal(number) for number in cli.SIGNALS}
    try:
        for number in cli.SIGNALS:
            signal.signal(number, cli._interrupt)
        with pytest.raises(cli._Interrupted):
            cli._interrupt(signal.SIGINT, None)
        assert {number: signal.getsignal(number) for number in cli.SIGNALS} == \
            {number: signal.SIG_IGN for number in cli.SIGNALS}
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)


def test_the_cleanup_runs_with_the_interrupts_held(project, tmp_path, releases):
    """A run that fails once its stage is made (here the stage cannot reach the disk) removes
    the stage and its scratch folder with SIGINT, SIGTERM and SIGHUP held back or ignored, so
    that none can leave them half removed."""
    earlier, _ = releases
    out, log = tmp_path / "dist", tmp_path / "calls.log"
    shutil.copytree(earlier, out)
    done = run(project, out, tmp_path / "tmp", strace=(
        "strace", "-o", str(log), "-e", "trace=rt_sigprocmask,rt_sigaction,unlink,unlinkat,rmdir,fsync",
        "-e", "inject=fsync:error=EIO:when=1"))
    assert done.returncode == 1 and "cannot write the release through to the disk" in done.stderr, done.stderr
    held = ignored = failed = False
    removals = 0
    for line in log.read_text().splitlines():
        failed = failed or line.startswith("fsync(") and "(INJECTED)" in line  # the cleanup follows
        mask = re.match(r"rt_sigprocmask\((SIG_BLOCK|SIG_SETMASK|SIG_UNBLOCK), \[([^\]]*)\]", line)
        action = re.match(r"rt_sigaction\(SIGINT, \{sa_handler=(\w+)", line)
        if mask:
            held = mask.group(1) != "SIG_UNBLOCK" and "INT" in mask.group(2).split()
        elif action:
            ignored = action.group(1) == "SIG_IGN"
        elif failed and re.match(r"(unlink|unlinkat|rmdir)\(", line) and \
                re.search(r"\.release\.|playercmd-release\.", line) and not line.endswith("(No such file or directory)"):
            removals += 1
            assert held or ignored, f"removed with the interrupts let through: {line}"
    assert removals >= 5, log.read_text()[-2000:]
    assert snapshot(out) == snapshot(earlier) and left_beside(out) == []
