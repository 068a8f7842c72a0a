"""Shared by the Python checks: failures are said one a line and counted rather than ending
the check at the first, and the exit code says whether any came."""

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)


def report(success):
    """Prints every failure, or success when there was none; returns the exit code."""
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(success)
    return 1 if failures else 0
