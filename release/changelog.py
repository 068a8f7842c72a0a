"""CHANGELOG.md as the Markdown reader sees it: its versions are its level-two headings, newest
first. A heading of any level and form whose text is Unreleased (a link, in a block quote,
underlined) with anything but a comment under it lists changes that no version names, which
would ship under a number that is already taken."""

import re

from .errors import ReleaseError
from .markdown import COMMENT, sections, to_text

UNRELEASED = "Unreleased"


def _unreleased(title):
    return title.lower() == UNRELEASED.lower()


def lists_unreleased(text):
    return any(_unreleased(found.title) and found.lists for found in sections(text))


def problem(text, version):
    """Why the changelog does not describe version as made, or None."""
    if lists_unreleased(text):
        return f"CHANGELOG.md lists changes under Unreleased, which would ship as {version}"
    versions = [found.title for found in sections(text)
                if found.level == 2 and not _unreleased(found.title)]
    newest = versions[0] if versions else "none"
    if not re.fullmatch(rf"{re.escape(version)}(?: .*)?", newest):
        return f"the newest section of CHANGELOG.md is '{newest}', not {version}"
    return None


def release_notes(text, version, snapshot=False):
    """The release's section as plain text, a heading or an item a line: the version's, or for
    a snapshot what is not released yet, where Unreleased lists anything."""
    text = text.removeprefix("\ufeff")
    wanted = UNRELEASED if snapshot and lists_unreleased(text) else version
    found = next((found for found in sections(text) if (_unreleased(found.title) and found.lists
                  if wanted == UNRELEASED else found.title == wanted or found.title.startswith(f"{wanted} "))), None)
    if found is None:
        raise ReleaseError(f"CHANGELOG.md has no section '## {wanted}', which the release notes come from")
    body = COMMENT.sub("", "\n".join(text.splitlines()[found.body:found.end]))
    return re.sub(r"\n +", " ", to_text(body).strip())  # an item wrapped onto the next line, joined
