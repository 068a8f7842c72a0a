"""The release's one kind of failure, the signals that end it, and the one way it starts
another program."""

import os
import signal
import subprocess
import time
from contextlib import contextmanager

# A closed terminal (SIGHUP) ends a release as Ctrl-C and SIGTERM do.
SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


class ReleaseError(Exception):
    """A failure in the words the user should read: the release says it in one line. Without
    words, the failing program has already said what went wrong, ending with such a line."""


@contextmanager
def signals_held():
    """Holds SIGINT, SIGTERM and SIGHUP back until the block ends, so that no step in it is cut
    short."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def _end_group(process):
    """Ends the process group of process, and waits until none of it is left, so that nothing
    of it still writes where the release is about to clean up: SIGTERM first, SIGKILL for what
    is still there after five seconds."""
    for sent, seconds in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            break
        process.wait()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                os.killpg(process.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.02)


def run_in_group(command, **options):
    """subprocess.run, with the program in a process group of its own: when the release is
    interrupted, or fails, while it runs, the whole group is ended, so that what it started
    (a build's compilers) does not outlive the release. Only the release's own handler ends
    it then, since a Ctrl-C at the terminal no longer reaches the group."""
    options.setdefault("process_group", 0)
    input_data = options.pop("input", None)
    if input_data is not None:
        options["stdin"] = subprocess.PIPE
    with subprocess.Popen(command, **options) as process:
        try:
            out, err = process.communicate(input_data)
        except BaseException:
            _end_group(process)
            raise
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def run(command, what, **options):
    """Runs command with its output kept; returns what it printed. A failure, or a program that
    cannot be started, becomes a ReleaseError that names what failed and the first line it
    said. text=False keeps the output as bytes."""
    options.setdefault("text", True)
    try:
        done = run_in_group(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)
    except OSError as error:
        raise ReleaseError(f"{what} failed: cannot start {command[0]}: {error.strerror}") from None
    if done.returncode != 0:
        said = done.stderr if options["text"] else done.stderr.decode(errors="replace")
        first = next((line.strip() for line in said.splitlines() if line.strip()), f"exit code {done.returncode}")
        raise ReleaseError(f"{what} failed: {first}")
    return done.stdout
