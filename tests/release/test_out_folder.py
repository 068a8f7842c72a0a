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

import pytest
from conftest import BUILD, ZIP, one_line, snapshot

# System calls that the release's own process makes between its steps: a program it started
# ends (wait4), a folder is made (mkdir), a file is made readable (chmod), the swap (renameat2).
STEPS = ["wait4", "mkdir", "chmod", "renameat2"]
INTERRUPTED = "release: interrupted; the earlier release is as it was"


def run(project, out, tmp, strace=(), env=None):
    tmp.mkdir(exist_ok=True)
    environment = dict(os.environ, TMPDIR=str(tmp), **(env or {}))
    command = [*strace, str(project / "scripts" / "release"), "--from", str(BUILD), "--out", str(out)]
    return subprocess.run(command, capture_output=True, text=True, env=environment)


def left_beside(out):
    """What a run left beside the output folder."""
    return sorted(name for name in os.listdir(out.parent) if name.startswith(".release"))


@pytest.fixture(scope="module")
def releases(project, tmp_path_factory):
    """An earlier release (with manifests and another date) and what a run of now makes."""
    work = tmp_path_factory.mktemp("releases")
    earlier, new = work / "earlier", work / "new"
    done = run(project, earlier, work / "tmp", env={"SOURCE_DATE_EPOCH": "1700000000"})
    assert done.returncode == 0, done.stderr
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


@pytest.mark.parametrize("swaps", [True, False], ids=["swap", "no swap"])
def test_a_file_written_after_the_last_look_is_never_lost(tmp_path, monkeypatch, swaps):
    """Something written into the output folder between the last look and the swap: after the
    swap it is in the earlier release, which goes back, with it, and the new release is not put
    in place."""
    import signal

    from release import outdir
    from release.errors import ReleaseError

    out = _release_folder(tmp_path / "dist", "earlier")
    stage = _release_folder(tmp_path / ".release.new", "new")
    earlier = snapshot(out)
    real_exchange = outdir._exchange

    def late_writer(stage, out):
        (tmp_path / "dist" / "notes.txt").write_text("mine\n")
        return real_exchange(stage, out) if swaps else False

    monkeypatch.setattr(outdir, "_exchange", late_writer)
    handlers = {number: signal.getsignal(number) for number in outdir.SIGNALS}
    try:
        with pytest.raises(ReleaseError) as refusal:
            outdir.put_in_place(str(stage), str(out))
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)
    assert str(refusal.value) == f"{out}/notes.txt was written into {out} while the release was made; {out} is " \
                                 "back as it was, with it, and the new release was not put in place"
    assert (out / "notes.txt").read_text() == "mine\n"
    assert {name: what for name, what in snapshot(out).items() if name != "notes.txt"} == earlier
    assert sorted(os.listdir(tmp_path)) == [".release.new", "dist"]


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
    done = run(project, out, tmp_path / "tmp", strace=("strace", "-o", "/dev/null", "-e", "inject=unlinkat:error=EPERM"))
    left = left_beside(out)
    assert done.returncode == 0, done.stderr
    assert snapshot(out) == snapshot(new)
    line = one_line(done)
    assert line.startswith(f"release: the release is in place at {out}; left over: "), line
    assert len(left) == 1 and f"{out.parent / left[0]} (Operation not permitted)" in line, (line, left)
    scratch = os.listdir(tmp_path / "tmp")
    assert len(scratch) == 1 and f"{tmp_path / 'tmp' / scratch[0]} (Operation not permitted)" in line, line


def test_what_a_killed_run_left_is_cleared_or_named(project, tmp_path, releases):
    """A run killed with SIGKILL leaves its folders, named with its process id: the next run puts
    back an earlier release that was left aside with the output folder gone, removes a staging
    folder that holds nothing but a release and a scratch folder, and names what holds more."""
    earlier, new = releases
    ended = subprocess.Popen(["true"])
    ended.wait()
    work = tmp_path / "work"
    work.mkdir()
    out = work / "dist"
    aside = work / f".release-old.{ended.pid}.aside1"
    shutil.copytree(earlier, aside / "release")
    shutil.copytree(new, work / f".release.{ended.pid}.stage1")
    odd = work / f".release.{ended.pid}.stage2"
    odd.mkdir()
    (odd / "mine.txt").write_text("not a release's\n")
    tmp = tmp_path / "tmp"
    (tmp / f"playercmd-release.{ended.pid}.scratch1" / "source").mkdir(parents=True)
    done = run(project, out, tmp)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [
        f"release: the earlier release, left in {aside} by a run that was killed, is back at {out}",
        f"release: {odd} was left by a run that was killed and holds more than a release; it is left alone"]
    assert snapshot(out) == snapshot(new)
    assert sorted(os.listdir(work)) == [odd.name, "dist"] and os.listdir(tmp) == []


def test_a_burst_of_interrupts_is_one_line(project, tmp_path, releases):
    """SIGINT to the release alone, again and again, while the proof build runs: one interrupt
    ends the run and the build it started, the others cannot cut its cleanup or its line
    short."""
    earlier, _ = releases
    out = tmp_path / "dist"
    shutil.copytree(earlier, out)
    (tmp_path / "tmp").mkdir()
    command = [str(project / "scripts" / "release"), "--from", str(BUILD), "--out", str(out)]
    running = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, TMPDIR=str(tmp_path / "tmp")))
    # Until its scratch folder is there: the proof build has begun.
    for _ in range(600):
        if os.listdir(tmp_path / "tmp") or running.poll() is not None:
            break
        time.sleep(0.01)
    for _ in range(40):
        if running.poll() is not None:
            break
        running.send_signal(signal.SIGINT)
        time.sleep(0.005)
    _, err = running.communicate(timeout=120)
    time.sleep(0.2)
    assert running.returncode == 130 and err.splitlines() == [INTERRUPTED], (running.returncode, err)
    assert snapshot(out) == snapshot(earlier) and left_beside(out) == [] and os.listdir(tmp_path / "tmp") == []
    # Only the release's own process was signalled: the build it started went with it.
    assert not processes_naming(str(tmp_path / "tmp")), processes_naming(str(tmp_path / "tmp"))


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
