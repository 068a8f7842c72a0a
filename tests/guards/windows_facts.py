#!/usr/bin/python3
"""windows_facts.py WORKFLOW NATIVE_PS1 WINDOWS_CMD LAUNCHER: what the Windows side of CI must
keep being, though it runs only on GitHub: the workflow's facts that actionlint cannot see, read
with PyYAML, native.ps1's and windows.cmd's rules for failing closed and for the time they
give, and the launcher's one constant, the Medium label (Wine takes any label and runs the
child at its own level, so no run here can see it). Each fact comes with the slip that would
break it, and the check is shown that slip too: a fact that its slip does not break is a check
that cannot fail, and fails here."""

import re
import sys
from pathlib import Path

import yaml


def _steps(document, job):
    return document["jobs"][job]["steps"]


def _step(document, job, words):
    return next(step for step in _steps(document, job) if words in str(step.get("run", "")) + str(step.get("uses", "")))


def ships_the_tested_exe(document):
    download = _step(document, "release", "actions/download-artifact")
    run = _step(document, "release", "scripts/release")["run"]
    return download["with"]["path"] == "${{ runner.temp }}/tested" and '--from "$RUNNER_TEMP/tested"' in run


def tags_are_never_cancelled(document):
    return document["concurrency"]["cancel-in-progress"] == "${{ !startsWith(github.ref, 'refs/tags/') }}"


def a_fork_is_apart(document):
    return "github.event.pull_request.head.repo.full_name" in document["concurrency"]["group"]


def every_file_must_match(document):
    return _step(document, "release", "softprops/action-gh-release")["with"]["fail_on_unmatched_files"] is True


def arm_where_github_has_it(document):
    runners = document["jobs"]["windows"]["strategy"]["matrix"]["runner"]
    public = re.search(r"\|\|\s*'(\[[^']*\])'", runners)
    return public is not None and "windows-11-arm" in yaml.safe_load(public.group(1))


def the_release_waits_for_windows(document):
    needs = document["jobs"]["release"]["needs"]
    return "windows" in ([needs] if isinstance(needs, str) else needs)


def native_after_a_red_windows_cmd(document):
    return _step(document, "windows", "native.ps1").get("if") == "${{ !cancelled() }}"


def autohotkey_install_retries(document):
    run = _step(document, "windows", "choco install autohotkey")["run"]
    tries = re.search(r"foreach \(\$attempt in 1\.\.(\d+)\)", run)
    return tries is not None and int(tries.group(1)) >= 3 and f"try $attempt of {tries.group(1)}" in run and \
        "Start-Sleep" in run and run.rstrip().endswith("exit 1")


def the_checksum_release_is_a_snapshot(document):
    return "--snapshot" in _step(document, "debian", "scripts/release")["run"].split()


def windows_cmd_fails_the_step(document):
    step = _step(document, "windows", "windows.cmd")
    return step.get("shell") == "cmd" and step["run"].rstrip().endswith("|| exit /b 1")


# (fact, check, the slip: text of the workflow and what it becomes)
WORKFLOW = [
    (ships_the_tested_exe, 'options=(--from "$RUNNER_TEMP/tested" ', "options=("),
    (tags_are_never_cancelled, "cancel-in-progress: ${{ !startsWith(github.ref, 'refs/tags/') }}",
     "cancel-in-progress: true"),
    (a_fork_is_apart, "${{ github.event.pull_request.head.repo.full_name || github.repository }}-", ""),
    (every_file_must_match, "fail_on_unmatched_files: true", "fail_on_unmatched_files: false"),
    (arm_where_github_has_it, ', "windows-11-arm"]', "]"),
    (the_release_waits_for_windows, "    needs: windows\n    runs-on: ubuntu-24.04",
     "    needs: debian\n    runs-on: ubuntu-24.04"),
    (native_after_a_red_windows_cmd, "integrity rule\n        if: ${{ !cancelled() }}\n", "integrity rule\n"),
    (windows_cmd_fails_the_step, "artifact || exit /b 1", "artifact"),
    (autohotkey_install_retries, "          }\n          exit 1\n", "          }\n          exit 0\n"),
    (autohotkey_install_retries, "foreach ($attempt in 1..4)", "foreach ($attempt in 1..1)"),
    (the_checksum_release_is_a_snapshot, "scripts/release --snapshot --from build/win32",
     "scripts/release --from build/win32"),
]


def codes_are_compared_with_zero(text):
    """A crash's NTSTATUS is negative: an exit code is only ever -eq 0 or -ne 0."""
    comparisons = re.findall(r"\$(?:code|LASTEXITCODE)\s+-(\w+)\s+(\S+?)\)?\s", text)
    return bool(comparisons) and all(operator in ("eq", "ne") and value == "0" for operator, value in comparisons)


def every_failure_counts(text):
    """Each line that says FAIL sets $failed, there or on the next line, and $failed is the exit
    code."""
    lines = text.splitlines()
    failing = [" ".join(lines[index:index + 2]) for index, line in enumerate(lines) if "FAIL:" in line]
    return bool(failing) and all(re.search(r"\$(script:)?failed = 1", pair) for pair in failing) and \
        text.rstrip().endswith("exit $failed")


def every_pass_looks_at_the_code(text):
    """A check that runs a program passes only on its exit code 0, beside what else it wants."""
    conditions = re.findall(r"if \(([^{]*)\) \{ Write-Host '?\"?passed", text)
    return len(conditions) >= 2 and all("$code -eq 0" in condition for condition in conditions)


def the_checksum_is_compared(text):
    return "$hash.ToLower() -eq $listed" in text


def ci_wants_the_integrity_check(text):
    return re.search(r"elseif \(\$env:CI -eq 'true'\) \{\s*Write-Host [\"']FAIL: integrity[^\n]*\s*\$failed = 1", text) \
        is not None


def the_interpreter_is_taken_by_its_name(text):
    """AutoHotkey's own interpreters alone: not its UX launcher, nor a _UIA build, which starts
    only with UI access."""
    return "$_.Name -in @('AutoHotkey64.exe', 'AutoHotkey32.exe')" in text


def _launches(text):
    """Each run of the integrity check's child, with the two lines after it."""
    return re.findall(r"& \$withPlayer none \d+ \"([^\n]*)\" \| Write-Host\n([^\n]*)\n(?:[^\n]*\n)*?\s*(if \([^\n]*)",
                      text)


def the_child_comes_from_the_launcher(text):
    """A child below the player is started only by medium_child, which sets Medium: runas's
    basic-user token keeps an administrator's High level."""
    launches = _launches(text)
    return "runas" not in text.lower() and "'e2e\\medium_child.exe'" in text and len(launches) == 2 and \
        all(line.startswith('`"$medium`" ') for line, _, _ in launches)


def the_launchers_failure_fails(text):
    """Each launch is judged by with_player's exit code, taken at once, which is 0 only when the
    launcher's is: a launcher that could not start the child at Medium fails the check."""
    launches = _launches(text)
    return len(launches) == 2 and all(code == "    $code = $LASTEXITCODE" and
                                      verdict.startswith("if ($code -eq 0) { Write-Host 'passed: integrity")
                                      for _, code, verdict in launches)


def the_level_is_said_first(text):
    """The level, and whether UAC is on: with it off, a delivery says nothing of UIPI."""
    first = re.search(r"Write-Host [^\n]*", text)
    return first is not None and "integrity level $level" in first.group(0) and "EnableLUA=$uac" in first.group(0)


def _linger(text):
    found = re.search(r"^\$linger = (\d+)$", text, re.M)
    return int(found.group(1)) if found else 0


def the_judge_waits_for_a_first_start(text):
    """Under Arm's emulation a program's first start is translated before it runs."""
    return _linger(text) >= 30000


def only_autohotkey_2_runs_the_script(text):
    """The manual's script is v2 syntax: a 1.x would fail it for a reason of its own."""
    return "$_.VersionInfo.ProductVersion -like '2.*'" in text


NATIVE = [
    (codes_are_compared_with_zero, "if ($code -ne 0) {", "if ($code -gt 0) {"),
    (every_pass_looks_at_the_code, "if ($code -eq 0 -and $hash", "if ($hash"),
    (ci_wants_the_integrity_check, "} elseif ($env:CI -eq 'true') {", "} elseif ($false) {"),
    (the_checksum_is_compared, " -and $hash.ToLower() -eq $listed", ""),
    (every_failure_counts, "under $env:ProgramFiles\\AutoHotkey\"; $failed = 1 }", "under $env:ProgramFiles\\AutoHotkey\" }"),
    (the_child_comes_from_the_launcher, '& $withPlayer none 8000 "`"$medium`" `"$probe`"',
     '& $withPlayer none 8000 "runas /trustlevel:0x20000 `"$probe`"'),
    (the_launchers_failure_fails, "if ($code -eq 0) { Write-Host 'passed: integrity probe' }",
     "if ($code -eq 0 -or $code -ge 120) { Write-Host 'passed: integrity probe' }"),
    (the_launchers_failure_fails, "if ($code -eq 0) { Write-Host 'passed: integrity probe' }",
     "if ($true) { Write-Host 'passed: integrity probe' }"),
    (the_interpreter_is_taken_by_its_name, "$_.Name -in @('AutoHotkey64.exe', 'AutoHotkey32.exe')",
     "$_.Name -like 'AutoHotkey*.exe'"),
    (the_level_is_said_first, ", with EnableLUA=$uac", ""),
    (the_judge_waits_for_a_first_start, "$linger = 30000", "$linger = 3000"),
    (only_autohotkey_2_runs_the_script, " -and $_.VersionInfo.ProductVersion -like '2.*'", ""),
]


def the_recipes_wait_as_native_does(text):
    """windows.cmd's recipes start a GUI program through cmd, a shortcut or a batch file, as
    native.ps1's do, and get the same time for their first message."""
    waits = re.findall(r"call :recipe \w+ (\d+) ", text)
    return len(waits) == 2 and all(int(wait) >= 30000 for wait in waits)


WINDOWS_CMD = [(the_recipes_wait_as_native_does, "call :recipe meeting 30000 ", "call :recipe meeting 10000 ")]


def the_launcher_sets_medium(text):
    return "AllocateAndInitializeSid(&labels, 1, SECURITY_MANDATORY_MEDIUM_RID," in text and \
        re.findall(r"SECURITY_MANDATORY_\w+_RID", text) == ["SECURITY_MANDATORY_MEDIUM_RID"]


LAUNCHER = [(the_launcher_sets_medium, "SECURITY_MANDATORY_MEDIUM_RID, 0", "SECURITY_MANDATORY_HIGH_RID, 0")]


def judge(rows, text, parse):
    """Each fact of rows holds of text, and its slip breaks it; the lines that say otherwise."""
    said = []
    for check, old, new in rows:
        if not check(parse(text)):
            said.append(f"FAIL: {check.__name__.replace('_', ' ')}")
        if text.count(old) != 1:
            said.append(f"FAIL: the slip of '{check.__name__}' cannot be planted: {old!r} is not there once")
        elif check(parse(text.replace(old, new))):
            said.append(f"FAIL: '{check.__name__}' holds even with its slip planted: a check that cannot fail")
    return said


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: windows_facts.py WORKFLOW NATIVE_PS1 WINDOWS_CMD LAUNCHER")
    workflow, native, windows_cmd, launcher = (Path(name).read_bytes().decode("utf-8").replace("\r\n", "\n")
                                               for name in sys.argv[1:])
    same = lambda text: text  # noqa: E731
    said = judge(WORKFLOW, workflow, yaml.safe_load) + judge(NATIVE, native, same) + \
        judge(WINDOWS_CMD, windows_cmd, same) + judge(LAUNCHER, launcher, same)
    for line in said:
        print(line)
    if not said:
        print(f"{len(WORKFLOW)} facts of the workflow, {len(NATIVE)} rules of native.ps1, {len(WINDOWS_CMD)} of "
              f"windows.cmd and {len(LAUNCHER)} of the launcher hold, and each slip breaks its own")
    return 1 if said else 0


if __name__ == "__main__":
    sys.exit(main())
