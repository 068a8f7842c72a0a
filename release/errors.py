"""What the release says, through one writer, and the two ways it ends early: a failure in the
user's words, and an interrupt (DEVELOPING.md, "The release", tells how one ends a run)."""

import os
import signal
import unicodedata
from contextlib import contextmanager, suppress

# What no line shows as it is: a control or format character (a direction mark too) or a
# separator of any kind, which would split a line or hide what it says; a surrogate (a byte of
# the command line that is no UTF-8) or a noncharacter, which no text file can hold.
_REFUSED = {"Cc", "Cf", "Zs", "Zl", "Zp", "Cs"}


def unshowable(character):
    code = ord(character)
    return unicodedata.category(character) in _REFUSED or 0xFDD0 <= code <= 0xFDEF or code & 0xFFFE == 0xFFFE


def _escape(code):
    code = code - 0xDC00 if 0xDC80 <= code <= 0xDCFF else code  # the byte that Python holds as a surrogate
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"


def shown(text):
    """text with each unshowable character but the plain space as an escape."""
    return "".join(character if character == " " or not unshowable(character) else _escape(ord(character))
                   for character in text)


SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
UNTOUCHED = "nothing was touched"  # what a run that ends before it has made anything says
_state = {"ending": False}


class ReleaseError(Exception):
    """A failure in the user's words, said in one line; without words, the failing program has
    said it already."""


class Interrupted(BaseException):
    """Not an Exception, so that no handler of failures takes it for one."""


def _interrupt(number, _frame):
    # The handler stays in place once the run ends, and does nothing: a signal that is already
    # on its way when a handler is replaced is reported by Python as a race, not taken.
    if not _state["ending"]:
        _state["ending"] = True
        raise Interrupted(number)


def interrupts_off():
    """From here on the run only ends: no interrupt cuts its cleanup short, nor, blocked, ends
    the process by its default handler, which Python puts back as it exits."""
    _state["ending"] = True
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)


def take_over():
    """The one handler for each signal that the caller has not set to be ignored (nohup's
    SIGHUP stays ignored), and the signals let in."""
    for number in SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _interrupt)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)


@contextmanager
def interrupts_deferred():
    """The block runs whole: an interrupt that comes meanwhile waits, and is raised once it is
    done, unless the run only ends by then (interrupts_off() in the block: the point of no return)."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        if not _state["ending"]:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def say(*lines, descriptor=2):
    """The one writer of what the release says, each line shown(): past Python's buffers, since
    stdout or stderr may be closed or broken, and then nothing is said."""
    with suppress(OSError):
        os.write(descriptor, "".join(shown(line) + "\n" for line in lines).encode(errors="backslashreplace"))


def said_interrupted(interrupt, left=None):
    """The interrupt's one line, naming what the run made and could not remove, if anything;
    and its exit code."""
    interrupts_off()
    say(f"release: interrupted; {left or UNTOUCHED}")
    return 128 + interrupt.args[0]
