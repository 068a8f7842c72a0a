"""What runs that were killed (SIGKILL leaves their folders behind) left beside DIR and in the
temp folder, which every user of the machine shares: only this user's folders, and only those
whose run has ended, are touched, each as the rest of the release treats its own."""

import os
import re
import shlex
import stat

from .outdir import ASIDE, SCRATCH, STAGE, remove_release
from .scratch import remove_scratch


def _killed_runs(folder, prefix):
    """The folders in folder that prefix marks and whose run has ended."""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        found = re.fullmatch(re.escape(prefix) + r"([0-9]+)\.[A-Za-z0-9_]+", name)
        path = os.path.join(folder, name)
        if found and stat.S_ISDIR(os.lstat(path).st_mode):
            try:
                os.kill(int(found.group(1)), 0)
            except ProcessLookupError:
                yield path
            except (PermissionError, OverflowError):
                pass


def _left_alone(path, why):
    return f"{path}, left by a release that was killed, {why}, so it is left alone; rm -r -- {shlex.quote(path)} " \
           "removes it"


def recover(out, scratch_folder):
    """What killed runs left: the earlier release of out, moved aside and never moved back while
    out is gone, is put back; every other folder of theirs that is this user's is removed by
    name (the scratch folder whole), and what is left of it, or another user's, is named; the
    earlier release of another folder is left for a release made there. A line for each."""
    said = []
    parent, name = os.path.split(os.path.abspath(out))
    for prefix, folder in ((ASIDE, parent), (STAGE, parent), (SCRATCH, scratch_folder)):
        for path in _killed_runs(folder, prefix):
            owner = os.lstat(path).st_uid
            held = os.listdir(path) if owner == os.getuid() and os.access(path, os.R_OK | os.X_OK) else None
            if held is None:
                said.append(_left_alone(path, f"belongs to the user with id {owner}" if owner != os.getuid()
                                        else "cannot be read"))
            elif prefix == ASIDE and len(held) == 1 and held != [name]:
                said.append(f"{path} holds the earlier release of {os.path.join(parent, held[0])}, left by a "
                            "release that was killed; the next release made there puts it back")
            elif prefix == ASIDE and held == [name] and not os.path.lexists(out):
                os.rename(os.path.join(path, name), out)
                os.rmdir(path)
                said.append(f"the earlier release, left in {path} by a run that was killed, is back at {out}")
            else:
                left = remove_scratch(path) if prefix == SCRATCH else remove_release(path)
                if left:
                    said.append(_left_alone(path, f"holds more than a release or cannot be removed: {left}"))
    return said
