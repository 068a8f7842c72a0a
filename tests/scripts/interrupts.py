#!/usr/bin/python3
"""interrupts.py SOURCE BUILD: Ctrl-C in scripts/try ends it in one line, "try: interrupted",
with exit code 130, and leaves nothing of its Wine running. The stand-in player is frozen
first, so that try is caught in the middle of its run, waiting on the player."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, report  # noqa: E402  (shared with the other checks)


def processes_of(prefix):
    """The processes whose environment names prefix as their Wine prefix."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                        found.append((int(pid), cmdline.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return found


def main():
    source, build = sys.argv[1:]
    prefix = os.path.join(build, "wine-try")
    run = subprocess.Popen([os.path.join(source, "scripts", "try"), "--build", build, "40045"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, start_new_session=True)
    player = None
    deadline = time.monotonic() + 120
    while player is None and time.monotonic() < deadline and run.poll() is None:
        player = next((pid for pid, line in processes_of(prefix) if "standin_player.exe" in line), None)
        time.sleep(0.05)
    check(player is not None, "the stand-in player of scripts/try never started")
    if player is not None:
        os.kill(player, signal.SIGSTOP)
        time.sleep(1)
        check(run.poll() is None, "scripts/try ended while its player was frozen")
        os.kill(run.pid, signal.SIGINT)
    out, err = run.communicate(timeout=60)
    check(run.returncode == 130, f"scripts/try ended with {run.returncode}, not 130: {err}")
    check(err.splitlines()[-1:] == ["try: interrupted"], f"scripts/try's last words: {err!r}")
    time.sleep(1)
    left = processes_of(prefix)
    check(not left, f"still running in {prefix}: {left}")
    for pid, _ in left:
        os.kill(pid, signal.SIGKILL)
    return report("Ctrl-C in scripts/try ends it in one line with 130 and leaves nothing of its Wine running")


if __name__ == "__main__":
    sys.exit(main())
