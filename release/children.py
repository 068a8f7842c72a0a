"""The one way the release starts another program, with the one environment every program it
starts gets: a list of what they need, not the caller's environment less what is known to change
a build, so that BUILDINFO's command gives the same exe in a clean shell."""

import os
import signal
import subprocess
import time

from .errors import SIGNALS, ReleaseError

PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
VARIABLES = "PATH, HOME, TMPDIR, LANG and LC_ALL (C.UTF-8), SOURCE_DATE_EPOCH"
_settled = {"TMPDIR": os.environ.get("TMPDIR") or "/tmp", "SOURCE_DATE_EPOCH": None}


def settle(**values):
    """TMPDIR and SOURCE_DATE_EPOCH once the run knows them."""
    _settled.update(values)


def environment(**more):
    found = {"PATH": PATH, "HOME": os.environ.get("HOME", "/"), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
             **{name: str(value) for name, value in _settled.items() if value is not None}}
    return dict(found, **more)


def _end_group(process):
    """Ends the process group of process, and waits until none of it is left, so that nothing
    of it still writes where the release is about to clean up: SIGTERM first, SIGKILL for what
    is still there after five seconds."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            process.poll()  # the child reaped, or it would stay in its group as a zombie
            try:
                os.killpg(process.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.02)


def run(command, what=None, *, input=None, text=True, capture=True, group=True, seconds=None, unanswered=None,
        more=None, **options):
    """Runs command, its output kept unless capture is False, in a process group of its own
    unless group is False (an install, where sudo may ask at the terminal), which is ended when
    the run is interrupted or seconds have passed (unanswered says so). With what, a failure is a
    ReleaseError naming what failed and the first line it said, and the output is returned;
    without, the finished process is."""
    if capture:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if input is not None:
        options["stdin"] = subprocess.PIPE
    if group:
        options.setdefault("stdin", subprocess.DEVNULL)
    # The interrupts wait while the program starts, until its process is held here to be ended;
    # the program starts with them let in, since a blocked mask is kept through exec.
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        process = subprocess.Popen(command, text=text, env=environment(**(more or {})),
                                   process_group=0 if group else None, **options,
                                   preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS))
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        raise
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
    done = subprocess.CompletedProcess(command, process.returncode, out, err)
    if what is None:
        return done
    if done.returncode != 0:
        said = err if text or err is None else err.decode(errors="replace")
        first = next((line.strip() for line in (said or "").splitlines() if line.strip()), None)
        if not capture:  # its own output, above, has said why
            raise ReleaseError()
        raise ReleaseError(f"{what} failed: {first or f'exit code {done.returncode}'}")
    return out
