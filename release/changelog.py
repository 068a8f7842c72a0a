"""CHANGELOG.md by its shape, as DEVELOPING.md, "The release", tells it: what says anything
under no dated version would ship under a number that is already taken."""

import re
import time
from collections import namedtuple

from .errors import ReleaseError
from .markdown import COMMENT, has_content, lines, sections, title, to_text, tokens

_NAMED = re.compile(r"\[?([0-9]+(?:\.[0-9]+)+)\]?(?: - (.*))?")
_DATE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")

# newest: the first heading that names a version (its version, its date or None, its title and
# line); loose: the first title or block that says something under no dated version, and the
# line where it starts; above: the lines between the opening and the newest version.
Shape = namedtuple("Shape", "newest loose above")


def shape(text):
    found = tokens(text)
    newest = loose = None
    above = [None, None]
    where, level_of, heading = "opening", 0, "the top"  # where: "opening", "version" or "loose"
    for index, token in enumerate(found):
        if token.type == "heading_open":
            level, name = int(token.tag[1:]), title(found[index + 1])
            named = _NAMED.fullmatch(name)
            dated = bool(named and _DATE.fullmatch(named.group(2) or ""))
            if named and newest is None:
                newest, above[1] = (named.group(1), dated and named.group(2), name, token.map[0]), token.map[0]
            if dated:
                where, level_of = "version", level
            elif where == "opening" and level == 1 and heading == "the top" and newest is None:
                heading = name  # the title
            elif where == "opening" or level <= level_of:  # a part of a section (Added) is the section's
                where, level_of, heading = "loose", level, name
                above[0] = token.map[1] if above[0] is None else above[0]
        elif has_content(token) and where != "version" and not (where == "opening" and token.type == "paragraph_open"
                                                                 and token.level == 0):  # the opening paragraphs
            if token.type == "html_block" and where == "opening":  # which may be a heading
                heading = token.content.strip().split("\n")[0]
            where, level_of = "loose", 0 if where == "opening" else level_of
            loose = loose or (heading, token.map[0])
            above[0] = token.map[0] if above[0] is None else above[0]
    return Shape(newest, loose, above)


def problem(text, version):
    """Why the changelog does not describe version as made, or None."""
    found = shape(text)
    if found.loose:
        return f"CHANGELOG.md lists changes under '{found.loose[0]}', which names no version and date, and they " \
               f"would ship as {version}"
    if found.newest is None or found.newest[0] != version:
        return f"the newest section of CHANGELOG.md is '{found.newest[2] if found.newest else 'none'}', not {version}"
    return None


def release_date(text, epoch, snapshot=False):
    """The release's date: the one its maintainer wrote in the version's heading; a snapshot,
    which has none, takes its source's."""
    return time.strftime("%Y-%m-%d", time.gmtime(epoch)) if snapshot else shape(text).newest[1]


def release_notes(text, version, snapshot=False):
    """The release's notes as plain text, a heading or an item a line: the version's section,
    or for a snapshot what stands above the newest version, where that says anything."""
    found, source = shape(text), lines(text)
    start, end = found.above
    if not (snapshot and found.loose and (end is None or found.loose[1] < end)):
        section = next((section for section in sections(text) if found.newest and section.start == found.newest[3]
                        and found.newest[0] == version and found.newest[1]), None)
        if section is None:
            raise ReleaseError(f"CHANGELOG.md has no section '## {version} - YYYY-MM-DD', which the release notes "
                               "come from")
        start, end = section.body, section.end
    body = COMMENT.sub("", "\n".join(source[start:end]))
    return re.sub(r"\n +", " ", to_text(body).strip())  # an item wrapped onto the next line, joined
