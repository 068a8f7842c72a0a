"""What the release says, through one writer, and the two ways it ends early: a failure in the
user's words, and an interrupt (Ctrl-C, SIGTERM, or SIGHUP from a closed terminal).
scripts/release starts the interpreter with them blocked; take_over() lets them in."""

import os
import signal
import unicodedata
from contextlib import contextmanager

# What no line shows as it is: a blank, control or format character (C0, DEL, C1, a direction
# mark) or separator (a space of any width, a line or paragraph separator), any of which would
# split a line or hide what it says; a surrogate (a byte of the command line that is no UTF-8)
# or a noncharacter (U+FFFE, say), which no text file that the release writes can hold.
_REFUSED = {"Cc", "Cf", "Zs", "Zl", "Zp", "Cs"}


def unshowable(character):
    code = ord(character)
    return unicodedata.category(character) in _REFUSED or 0xFDD0 <= code <= 0xFDEF or code & 0xFFFE == 0xFFFE


def shown(text):
    """text with each unshowable character but the plain space as an escape, so that what is
    said stays on one line and shows what it names."""
    return "".join(character if character == " " or not unshowable(character)
                   else f"\\x{ord(character):02x}" if ord(character) < 0x100
                   else f"\\x{ord(character) - 0xDC00:02x}" if 0xDC80 <= ord(character) <= 0xDCFF
                   else f"\\u{ord(character):04x}"
                   if ord(character) < 0x10000 else f"\\U{ord(character):08x}"
                   for character in text)


SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
UNTOUCHED = "nothing was touched"  # what a run that ends before it has made anything says
_state = {"ending": False}


class ReleaseError(Exception):
    """A failure in the words the user should read: the release says it in one line. Without
    words, the failing program has already said what went wrong, ending with such a line."""


class Interrupted(BaseException):
    """Not an Exception, so that no handler of failures takes it for one."""


def _interrupt(number, _frame):
    # The handler stays in place once the run ends, and does nothing: a signal that is already
    # on its way when a handler is replaced is reported by Python as a race, not taken.
    if not _state["ending"]:
        _state["ending"] = True
        raise Interrupted(number)


def ending():
    """From here on the run only ends: no interrupt cuts its cleanup short. The signals are
    blocked too, since Python puts the default handlers back as it exits, and one that came
    then would end the process by the signal after its line."""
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
def held():
    """The block runs whole: an interrupt that comes meanwhile waits, and is raised once it is
    done, unless the run only ends by then (ending() in the block: the point of no return)."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        if not _state["ending"]:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def say(*lines, descriptor=2):
    """The one writer of what the release says: each line with every control and format
    character shown as an escape, so that no name, heading or path can add a line or hide one;
    past Python's buffers, since stdout or stderr may be closed or broken, and then nothing is
    said."""
    try:
        os.write(descriptor, "".join(shown(line) + "\n" for line in lines).encode(errors="backslashreplace"))
    except OSError:
        pass


def said_interrupted(interrupt, left=None):
    """The interrupt's one line, naming what the run made and could not remove, if anything;
    and its exit code."""
    ending()
    say(f"release: interrupted; {left or UNTOUCHED}")
    return 128 + interrupt.args[0]
