"""scripts/release starts the release here. The interpreter began with the interrupts ignored;
until main() takes them over, one ends the run at once, as nothing has been touched yet."""

import os
import signal
import sys

INTERRUPTED = "release: interrupted; the earlier release is as it was"


def _interrupted_early(signal_number, _frame):
    try:
        os.write(2, f"{INTERRUPTED}\n".encode())
    finally:
        os._exit(128 + signal_number)


for _signal in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_signal, _interrupted_early)
# The signing password leaves the environment before any other program can start, so that it
# reaches the two signing programs and nothing else.
password = os.environ.pop("PLAYERCMD_SIGN_PASSWORD", None)
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
try:
    from release.cli import main
except Exception as error:  # a broken install or tree: one line, as every failure
    sys.exit(f"release: cannot start: {error}")

sys.exit(main(sys.argv[1:], password))
