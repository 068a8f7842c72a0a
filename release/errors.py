"""The release's one kind of failure, and the one way it starts another program."""

import subprocess


class ReleaseError(Exception):
    """A failure in the words the user should read: the release says it in one line. Without
    words, the failing program has already said what went wrong, ending with such a line."""


def run(command, what, **options):
    """Runs command with its output kept; returns what it printed. A failure, or a program that
    cannot be started, becomes a ReleaseError that names what failed and the first line it
    said. text=False keeps the output as bytes."""
    options.setdefault("text", True)
    try:
        done = subprocess.run(command, capture_output=True, **options)
    except OSError as error:
        raise ReleaseError(f"{what} failed: cannot start {command[0]}: {error.strerror}") from None
    if done.returncode != 0:
        said = done.stderr if options["text"] else done.stderr.decode(errors="replace")
        first = next((line.strip() for line in said.splitlines() if line.strip()), f"exit code {done.returncode}")
        raise ReleaseError(f"{what} failed: {first}")
    return done.stdout
