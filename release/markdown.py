"""Markdown as this project writes it, read through one CommonMark parser: its sections, and
the same text as plain text for Notepad."""

import re
from collections import namedtuple

from markdown_it import MarkdownIt

_PARSER = MarkdownIt("commonmark")
COMMENT = re.compile(r"<!--.*?(?:-->|\Z)", re.S)


def _title(inline):
    words = "".join(child.content for child in inline.children or [] if child.type in ("text", "code_inline"))
    return re.sub(r"^\[([^\]]*)\]$", r"\1", words.strip())


def _lists(token):
    """Whether a token of a section's body is an entry: any block but a heading or a comment."""
    if token.nesting < 0 or token.type in ("inline", "heading_open", "heading_close"):
        return False
    return token.type != "html_block" or bool(COMMENT.sub("", token.content).strip())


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


def _inline(text):
    text = re.sub(r"\[([^\]]+)\]\((https?://[^)]+)\)", r"\1 (\2)", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)  # a file of the tree: its name alone
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    return text.replace("`", "")


def _table(rows):
    cells = [[_inline(cell.strip()) for cell in row.strip().strip("|").split("|")] for row in rows]
    cells = [row for row in cells if not all(re.fullmatch(r":?-+:?", cell) for cell in row)]
    widths = [max(len(row[i]) for row in cells) for i in range(len(cells[0]))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in cells]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return lines


def to_text(markdown):
    """Markdown as this project writes it, as plain text: headings underlined (one within a
    section becomes a label), tables aligned, code kept as indented, and marks dropped."""
    headings = {found.start: found for found in sections(markdown)}
    out, lines, index = [], markdown.splitlines(), 0
    while index < len(lines):
        line = lines[index]
        if index in headings:
            found = headings[index]
            title = _inline(found.title)
            out += [title + ":"] if found.level > 2 else [title, "=-"[found.level - 1] * len(title)]
            index = found.body
            continue
        if line.startswith("|"):
            rows = []
            while index < len(lines) and lines[index].startswith("|"):
                rows.append(lines[index])
                index += 1
            out += _table(rows)
            continue
        out.append(line if line.startswith("    ") else _inline(line))  # code: as written
        index += 1
    return "\n".join(out).strip() + "\n"
