"""CHANGELOG.md as its reader sees it, read in this one place: its sections are its level-two
headings, written "## Title" (up to three blanks in front) or as a line underlined with dashes,
after a byte-order mark if there is one; "[Unreleased]" is Unreleased, and a comment is no
text. A version cut has a dated section of its own, the newest; changes listed under
Unreleased anywhere would ship under a number that is already taken."""

import re

from .errors import ReleaseError

UNRELEASED = "Unreleased"
_ATX = re.compile(r" {0,3}##(?: +(.*?))??(?: +#+)? *")
_UNDERLINE = re.compile(r" {0,3}-+ *")
_COMMENT = re.compile(r"<!--.*?(?:-->|\Z)", re.S)


def _title(text):
    return re.sub(r"^\[([^\]]*)\]", r"\1", text.strip())


def sections(text):
    """(title, body) of each section, in the file's order."""
    lines = text.removeprefix("\ufeff").splitlines()
    found = []
    index = 0
    while index < len(lines):
        line = lines[index]
        atx = _ATX.fullmatch(line)
        underlined = (index + 1 < len(lines) and _UNDERLINE.fullmatch(lines[index + 1]) and line.strip()
                      and not re.match(r" {0,3}[-*+>#]| {4}", line))
        if atx or underlined:
            found.append((_title((atx.group(1) or "") if atx else line), []))
            index += 1 if atx else 2
            continue
        if found:
            found[-1][1].append(line)
        index += 1
    return [(title, "\n".join(body)) for title, body in found]


def _lists_changes(body):
    return bool(_COMMENT.sub("", body).strip())


def _unreleased(title):
    return title.lower() == UNRELEASED.lower()


def lists_unreleased(text):
    return any(_unreleased(title) and _lists_changes(body) for title, body in sections(text))


def problem(text, version):
    """Why the changelog does not describe version as made, or None."""
    if lists_unreleased(text):
        return f"CHANGELOG.md lists changes under Unreleased, which would ship as {version}"
    versions = [title for title, _ in sections(text) if not _unreleased(title)]
    newest = versions[0] if versions else "none"
    if not re.fullmatch(rf"{re.escape(version)}(?: .*)?", newest):
        return f"the newest section of CHANGELOG.md is '{newest}', not {version}"
    return None


def release_notes(text, version, snapshot=False):
    """The release's section as plain text, a heading or an item a line, without Markdown's
    marks: the version's, or for a snapshot what is not released yet, where Unreleased lists
    anything."""
    wanted = UNRELEASED if snapshot and lists_unreleased(text) else version
    body = next((body for title, body in sections(text)
                 if title.lower() == wanted.lower() or title.startswith(f"{wanted} ")), None)
    if body is None:
        raise ReleaseError(f"CHANGELOG.md has no section '## {wanted}', which the release notes come from")
    lines = []
    for line in _COMMENT.sub("", body).strip().splitlines():
        if line.startswith("  ") and lines:
            lines[-1] += " " + line.strip()  # an item wrapped onto the next line
        else:
            lines.append(re.sub(r"^### (.*)", r"\1:", line))
    return "\n".join(lines).replace("`", "")
