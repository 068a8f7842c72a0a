"""The two ways a release ends early: a failure in the user's words, and an interrupt (Ctrl-C,
SIGTERM, or SIGHUP from a closed terminal).

scripts/release starts the interpreter with the interrupts blocked, so that one sent while it
starts waits for take_over(), which puts the one handler in place and lets them in. The first
interrupt raises Interrupted where the run stands, or, inside a held() step, as soon as the step
is done; from it on the rest are ignored, so that none cuts the cleanup short. At the point of no
return (made()) they are ignored for good: the run is then a success whatever comes."""

import signal
from contextlib import contextmanager

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
INTERRUPTED = "release: interrupted; nothing was touched"
_state = {"held": False, "pending": None}


class ReleaseError(Exception):
    """A failure in the words the user should read: the release says it in one line. Without
    words, the failing program has already said what went wrong, ending with such a line."""


class Interrupted(BaseException):
    """Not an Exception, so that no handler of failures takes it for one."""


def _interrupt(number, _frame):
    ignore()
    if _state["held"]:
        _state["pending"] = number
        return
    raise Interrupted(number)


def ignore():
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)


def take_over():
    for number in SIGNALS:
        signal.signal(number, _interrupt)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)


@contextmanager
def held():
    """The block runs whole, and an interrupt that comes meanwhile is raised once it is done."""
    _state["held"] = True
    try:
        yield
    finally:
        _state["held"] = False
    if _state["pending"] is not None:
        raise Interrupted(_state["pending"])


def check():
    """Inside held(): raises the interrupt that has come, if one has."""
    if _state["pending"] is not None:
        raise Interrupted(_state["pending"])


def made():
    """Inside held(), at the point of no return: what comes from here on changes nothing."""
    ignore()
    _state["pending"] = None
