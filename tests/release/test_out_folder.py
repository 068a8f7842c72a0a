"""How the new release takes the place of the earlier one: only a folder that holds nothing but
a release is replaced, with the earlier release's own files going too; the swap is one step,
and where the file system refuses that step, the earlier release moves aside and comes back
if the new one cannot take its place. The run is stopped at every step, by a signal at the
K-th call of each system call that marks one, and must each time leave the earlier release
whole and no staging or scratch folder behind."""

import os
import re
import shutil
import subprocess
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
    stops += [(step, k, "SIGTERM") for step in ("mkdir", "chmod") for k in range(1, counts[step] + 1)]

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
            assert done.returncode == {"SIGINT": 130, "SIGTERM": 143}[signal_name], (where, done.returncode, done.stderr)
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
