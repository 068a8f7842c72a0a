"""Markdown as this project writes it, read through one CommonMark parser: its lines, its
sections, and the same text as plain text for Notepad."""

import re
from collections import namedtuple

from markdown_it import MarkdownIt

_PARSER = MarkdownIt("commonmark")
COMMENT = re.compile(r"<!--.*?(?:-->|\Z)", re.S)


def lines(text):
    """text's lines as the parser counts them, by which its line numbers are meant: a line
    ends at LF, CR LF or CR alone, and at nothing else (not at U+2028 or a form feed)."""
    return re.sub(r"\r\n?", "\n", text.removeprefix("\ufeff")).split("\n")


def tokens(text):
    return _PARSER.parse("\n".join(lines(text)))


def title(inline):
    words = "".join(child.content for child in inline.children or [] if child.type in ("text", "code_inline"))
    return re.sub(r"^\[([^\]]*)\]$", r"\1", words.strip())


def has_content(token):
    """Whether a block token says anything: any block but a heading, a rule or a comment."""
    if token.nesting < 0 or token.type in ("inline", "heading_open", "heading_close", "hr"):
        return False
    return token.type != "html_block" or bool(COMMENT.sub("", token.content).strip())


Section = namedtuple("Section", "level title start body end")  # line numbers, from 0


def sections(text):
    """Each heading's Section, in the file's order: its level and title, and its lines: the
    heading's first, its body's first, and the one after its end; a section runs to the next
    heading of its level or above."""
    found, count = tokens(text), len(lines(text))
    starts = [index for index, token in enumerate(found) if token.type == "heading_open"]
    listed = []
    for number, start in enumerate(starts):
        level = int(found[start].tag[1:])
        end = next((later for later in starts[number + 1:] if int(found[later].tag[1:]) <= level), None)
        listed.append(Section(level, title(found[start + 1]), *found[start].map,
                              found[end].map[0] if end is not None else count))
    return listed


def _inline(text):
    text = re.sub(r"\[([^\]]+)\]\((https?://[^)]+)\)", r"\1 (\2)", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)  # a file of the tree: its name alone
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    return text.replace("`", "")


def _table(rows):
    cells = [[_inline(cell.strip()) for cell in row.strip().strip("|").split("|")] for row in rows]
    cells = [row for row in cells if not all(re.fullmatch(r":?-+:?", cell) for cell in row)]
    widths = [max(len(row[i]) for row in cells) for i in range(len(cells[0]))]
    aligned = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in cells]
    aligned.insert(1, "  ".join("-" * width for width in widths))
    return aligned


def to_text(markdown):
    """Markdown as this project writes it, as plain text: headings underlined (one within a
    section becomes a label), tables aligned, code kept as indented, and marks dropped."""
    headings = {found.start: found for found in sections(markdown)}
    out, source, index = [], lines(markdown), 0
    while index < len(source):
        line = source[index]
        if index in headings:
            found = headings[index]
            heading = _inline(found.title)
            out += [heading + ":"] if found.level > 2 else [heading, "=-"[found.level - 1] * len(heading)]
            index = found.body
            continue
        if line.startswith("|"):
            rows = []
            while index < len(source) and source[index].startswith("|"):
                rows.append(source[index])
                index += 1
            out += _table(rows)
            continue
        out.append(line if line.startswith("    ") else _inline(line))  # code: as written
        index += 1
    return "\n".join(out).strip() + "\n"
