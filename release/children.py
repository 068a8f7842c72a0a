"""The one way the release starts another program, with the one environment that each gets
(VARIABLES), so that BUILDINFO's command gives the same exe in a clean shell."""

import os
import signal
import subprocess
import time

from .errors import SIGNALS, ReleaseError

PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
VARIABLES = "PATH, HOME, TMPDIR, LANG and LC_ALL (C.UTF-8), SOURCE_DATE_EPOCH"
# TMPDIR and SOURCE_DATE_EPOCH, as the run comes to know them.
settled = {"TMPDIR": os.environ.get("TMPDIR") or "/tmp", "SOURCE_DATE_EPOCH": None}


def environment(**more):
    return {"PATH": PATH, "HOME": os.environ.get("HOME", "/"), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
            **{name: str(value) for name, value in settled.items() if value is not None}, **more}


def _end_group(process):
    """Ends the process group of process, SIGTERM first and SIGKILL five seconds later, and waits
    until none of it is left to write where the release is about to clean up."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.killpg(process.pid, sent)  # the signal once, then 0: whether any of the group is left
            except ProcessLookupError:
                return
            sent = 0
            process.poll()  # the child reaped, or it would stay in its group as a zombie
            time.sleep(0.02)


def run(command, what=None, *, input=None, text=True, capture=True, group=True, seconds=None, unanswered=None,
        more=None, **options):
    """Runs command, its output kept unless capture is False, in a process group of its own
    unless group is False (sudo may ask at the terminal), ended by an interrupt or once seconds
    have passed (unanswered says so). With what, the output is returned, and a failure is a
    ReleaseError naming what failed and the first line it said; without, the process is."""
    if capture:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if input is not None:
        options["stdin"] = subprocess.PIPE
    if group:
        options.setdefault("stdin", subprocess.DEVNULL)
    # The interrupts wait while the program starts, until its process is held here to be ended
    # (a program that cannot start ends the run, which keeps them blocked); the program starts
    # with them let in, since a blocked mask is kept through exec.
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    process = subprocess.Popen(command, text=text, env=environment(**(more or {})), process_group=0 if group else None,
                               preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS), **options)
    with process:
        try:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)  # a signal that came meanwhile is taken here
            out, err = process.communicate(input, timeout=seconds)
        except subprocess.TimeoutExpired:
            _end_group(process)
            raise ReleaseError(unanswered or f"{what} failed: no answer within {seconds} s") from None
        except BaseException:
            _end_group(process)
            raise
    if what is None:
        return subprocess.CompletedProcess(command, process.returncode, out, err)
    if process.returncode == 0:
        return out
    if not capture:  # its own output, above, has said why
        raise ReleaseError()
    first = next((line.strip() for line in (err if text else err.decode(errors="replace")).splitlines() if line.strip()),
                 f"exit code {process.returncode}")
    raise ReleaseError(f"{what} failed: {first}")
