#!/usr/bin/python3
"""guard_faults.py SOURCE: the guards that only ever see the tree's own, good files are shown bad
ones. guard.windows_facts fails, naming the fact, on a workflow or a native.ps1 with one fact
broken, and on a slip that cannot break its fact (its check against its own slips); and
guard.stored_form fails on a text file stored with CRLF or mixed line ends, whatever its
attributes are called, and passes one stored as they say; guard.crlf fails on a batch file or a
PowerShell script with a bare LF; guard.layout fails on a tracked file of no part."""

import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from checks import check, report  # noqa: E402  (shared with the other checks)

GUARDS = Path(__file__).resolve().parent


def guard(name, *arguments):
    done = subprocess.run(["/usr/bin/python3", str(GUARDS / name), *map(str, arguments)], capture_output=True, text=True)
    return done.returncode, done.stdout


def windows_facts(source, work):
    workflow = (source / ".github" / "workflows" / "ci.yml").read_text(encoding="utf-8")
    native = (source / "tests" / "e2e" / "native.ps1").read_bytes().decode("utf-8")
    rest = (source / "tests" / "e2e" / "windows.cmd", source / "tests" / "e2e" / "medium_child.cpp")
    # (what, the text changed, the file, what the guard must say)
    bad = [
        ("a fact broken", workflow.replace("fail_on_unmatched_files: true", "fail_on_unmatched_files: false"), native,
         "FAIL: every file must match"),
        ("a slip that cannot break its fact", workflow.replace("artifact || exit /b 1", "artifact || exit /b 1 || exit /b 1"),
         native, "holds even with its slip planted"),
        ("a rule of native.ps1 broken", workflow,
         native.replace('none 8000 "`"$medium`" C:', 'none 8000 "runas /trustlevel:0x20000 C:'),
         "FAIL: the child comes from the launcher"),
    ]
    for what, changed_workflow, changed_native, words in bad:
        (work / "ci.yml").write_text(changed_workflow, encoding="utf-8")
        (work / "native.ps1").write_bytes(changed_native.encode("utf-8"))
        check(changed_workflow != workflow or changed_native != native, f"windows_facts, {what}: nothing was planted")
        code, said = guard("windows_facts.py", work / "ci.yml", work / "native.ps1", *rest)
        check(code == 1 and words in said, f"windows_facts, {what}: exit {code}, said {said!r}")
    code, said = guard("windows_facts.py", source / ".github" / "workflows" / "ci.yml",
                       source / "tests" / "e2e" / "native.ps1", *rest)
    check(code == 0, f"windows_facts fails the tree's own files: {said}")


def stored_form(work):
    sys.path.insert(0, str(GUARDS))
    from stored_form import misstored
    # `git ls-files --eol` rows: index form, worktree form, attributes, path.
    rows = {"i/crlf  w/crlf  attr/text eol=crlf     \ta.cmd": True,
            "i/mixed w/mixed attr/text=auto         \tb.txt": True,
            "i/crlf  w/crlf  attr/eol=lf            \tc.txt": True,
            "i/lf    w/crlf  attr/text eol=crlf     \td.cmd": False,
            "i/crlf  w/crlf  attr/-text             \te.bin": False,
            "i/crlf  w/crlf  attr/                  \tf.dat": False}
    found = misstored("\n".join(rows))
    for row, wanted in rows.items():
        check((row.split("\t")[1] in found) == wanted, f"stored_form takes {row!r} for {'bad' if wanted else 'good'}")
    repository = work / "repository"
    repository.mkdir()
    git = ["git", "-C", str(repository), "-c", "core.autocrlf=false", "-c", "user.name=T", "-c", "user.email=t@x"]
    subprocess.run([*git, "init", "-q"], check=True)
    (repository / "notes.txt").write_bytes(b"one\r\ntwo\r\n")
    subprocess.run([*git, "add", "notes.txt"], check=True)
    subprocess.run([*git, "commit", "-q", "-m", "stored with CRLF"], check=True)
    (repository / ".gitattributes").write_text("*.txt text\n")
    code, said = guard("stored_form.py", repository)
    check(code == 1 and "FAIL: notes.txt is stored with CRLF" in said, f"stored_form on a bad file: exit {code}, {said!r}")


def crlf(work):
    """An artifact whose batch file ends its lines in CRLF and whose PowerShell script does not,
    each way round: the script with bare LF is named, and the guard fails."""
    for good, bad in (("windows.cmd", "native.ps1"), ("native.ps1", "windows.cmd")):
        artifact = work / f"artifact-{bad}"
        artifact.mkdir()
        (artifact / good).write_bytes(b"one\r\ntwo\r\n")
        (artifact / bad).write_bytes(b"one\ntwo\n")
        code, said = guard("crlf.py", artifact)
        check(code == 1 and f"FAIL: {artifact / bad} has lines" in said and good not in said,
              f"crlf with {bad} in LF: exit {code}, said {said!r}")


def layout(source, work):
    """A checkout that tracks a file which the layout has no place for: named, and a failure."""
    checkout = work / "checkout"
    checkout.mkdir()
    for name in ("CMakeLists.txt", "DEVELOPING.md", "LICENSE", "README.md"):  # the guard's own check needs three
        (checkout / name).write_bytes((source / name).read_bytes())
    (checkout / "stray.txt").write_text("a file of no part\n")
    subprocess.run(["git", "-C", str(checkout), "init", "-q"], check=True)
    subprocess.run(["git", "-C", str(checkout), "add", "."], check=True)
    code, said = guard("layout.py", checkout)
    check(code == 1 and "FAIL: stray.txt belongs to no part" in said, f"layout with a stray file: exit {code}, {said!r}")


def main():
    source = Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        windows_facts(source, Path(folder))
        stored_form(Path(folder))
        crlf(Path(folder))
        layout(source, Path(folder))
    return report("windows_facts, stored_form, crlf and layout fail on each bad file they are shown, and pass the "
                  "good ones")


if __name__ == "__main__":
    sys.exit(main())
