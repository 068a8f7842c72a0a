"""CHANGELOG.md as a Markdown reader sees it, through one CommonMark parser: its versions are
its level-two headings, newest first. A heading of any level and form whose text is Unreleased
(a link, in a block quote, underlined) with anything but a comment under it lists changes that
no version names, which would ship under a number that is already taken."""

import re
from collections import namedtuple

from markdown_it import MarkdownIt

from .errors import ReleaseError

UNRELEASED = "Unreleased"
_PARSER = MarkdownIt("commonmark")
_COMMENT = re.compile(r"<!--.*?(?:-->|\Z)", re.S)


def _title(inline):
    words = "".join(child.content for child in inline.children or [] if child.type in ("text", "code_inline"))
    return re.sub(r"^\[([^\]]*)\]$", r"\1", words.strip())


def _lists(token):
    """Whether a token of a section's body is an entry: any block but a heading or a comment."""
    if token.nesting < 0 or token.type in ("inline", "heading_open", "heading_close"):
        return False
    return token.type != "html_block" or bool(_COMMENT.sub("", token.content).strip())


Section = namedtuple("Section", "level title lists start body end")  # line numbers, from 0


def sections(text):
    """Each heading's Section, in the file's order: its level and title, whether it lists
    anything, and its lines: the heading's first, its body's first, and the one after its
    end; a section runs to the next heading of its level or above."""
    text = text.removeprefix("\ufeff")
    tokens = _PARSER.parse(text)
    starts = [index for index, token in enumerate(tokens) if token.type == "heading_open"]
    found = []
    for number, start in enumerate(starts):
        level = int(tokens[start].tag[1:])
        end = next((later for later in starts[number + 1:] if int(tokens[later].tag[1:]) <= level), len(tokens))
        last = tokens[end].map[0] if end < len(tokens) else len(text.splitlines())
        found.append(Section(level, _title(tokens[start + 1]), any(map(_lists, tokens[start + 3:end])),
                             tokens[start].map[0], tokens[start].map[1], last))
    return found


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
    from .manual import to_text

    text = text.removeprefix("\ufeff")
    wanted = UNRELEASED if snapshot and lists_unreleased(text) else version
    found = next((found for found in sections(text) if (_unreleased(found.title) and found.lists
                  if wanted == UNRELEASED else found.title == wanted or found.title.startswith(f"{wanted} "))), None)
    if found is None:
        raise ReleaseError(f"CHANGELOG.md has no section '## {wanted}', which the release notes come from")
    body = _COMMENT.sub("", "\n".join(text.splitlines()[found.body:found.end]))
    return re.sub(r"\n +", " ", to_text(body).strip())  # an item wrapped onto the next line, joined
