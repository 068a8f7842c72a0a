"""The user's manual in the zip, README.txt: the repository README's sections for users, less
"Build from source", as plain text that reads well in Notepad, with the release's own facts
(the signer, the home page and the version's folder) where the README marks a place for them.
The changelog goes the same way, as CHANGELOG.txt."""

import re

from .manifests import WINGET_FILES

DEVELOPER_SECTIONS = {"Build from source"}
_REGION = re.compile(r"^ *<!-- release:(\w+) -->\n(.*?)^ *<!-- /release:\1 -->\n", re.M | re.S)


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
    """Markdown as this project writes it, as plain text: headings underlined, tables aligned,
    code kept as indented, and marks dropped."""
    out = []
    lines = markdown.splitlines()
    index = 0
    while index < len(lines):
        line = lines[index]
        if line.startswith("|"):
            rows = []
            while index < len(lines) and lines[index].startswith("|"):
                rows.append(lines[index])
                index += 1
            out += _table(rows)
            continue
        heading = re.match(r"^(#+) (.*)", line)
        if heading:
            title = _inline(heading.group(2))
            if len(heading.group(1)) > 2:  # a heading within a section: a label, not underlined
                out.append(title + ":")
            else:
                out += [title, ("=" if len(heading.group(1)) == 1 else "-") * len(title)]
        elif line.startswith("    ") or line.startswith("       "):
            out.append(line)  # code: as written
        else:
            out.append(_inline(line))
        index += 1
    return "\n".join(out).strip() + "\n"


def user_sections(readme):
    """The README without its sections for developers."""
    parts = re.split(r"^(?=## )", readme, flags=re.M)
    return "".join(part for part in parts if part.removeprefix("## ").split("\n", 1)[0] not in DEVELOPER_SECTIONS)


def manual(readme, facts, version):
    """README.txt's text; facts maps each marked place's name to the Markdown put there, or to
    None to keep the README's own words there; VERSION becomes this release's version."""
    def filled(found):
        fact = facts[found.group(1)]
        return found.group(2) if fact is None else fact

    text = to_text(_REGION.sub(filled, user_sections(readme)))
    return text.replace("VERSION", version)


def version_note(version):
    if version.endswith("-snapshot"):
        return (f"This manual is for playercmd {version}, a trial build of work in progress: no\n"
                "release, and never to be installed in place of one.\n")
    return f"This manual is for playercmd {version}.\n"


def managers_step(homepage, version_url, bucket=None):
    """The package managers' install, where this release has manifests: the README's own words
    (None); otherwise where manifests come from."""
    if version_url:
        return None
    return ("This release was made without package manifests, so winget and Scoop cannot install it;\n"
            "install it from the zip as above. A release that has them names them in its README.txt.\n")


LICENSE_NOTE = "MIT, see LICENSE.txt beside this manual.\n"


def signature_step(subject):
    if subject:
        return (f"   This release is signed: Get-AuthenticodeSignature shows Status Valid, and its\n"
                f"   SignerCertificate.Subject is {subject}\n"
                f"   Or open the file's Properties, tab Digital Signatures, and look at the signature's\n"
                f"   details: the signer is the same.\n")
    return ("   This release is unsigned: Get-AuthenticodeSignature shows Status NotSigned. Compare the\n"
            "   SHA-256 instead, in PowerShell:\n\n"
            "       (Get-FileHash C:\\Tools\\playercmd.exe).Hash\n\n"
            "   must equal the playercmd.exe line of SHA256SUMS (letters in any case).\n")


def updates_section(homepage, version_url, version, bucket=None):
    """Where updates and this version's manifests are, each manifest named in full with its
    address, and how each package manager gets the next version. A GitHub release holds files
    but no folders, and its page is the tag's, not the download folder."""
    if not version_url:
        return ("This release was made without a home page. New versions come from wherever you got this\n"
                "one; each is a zip like this one, with SHA256SUMS beside it.\n\n" + BY_HAND)
    flat = "/releases/download/" in version_url
    page = version_url.replace("/releases/download/", "/releases/tag/").rstrip("/") if flat else version_url
    winget = version_url if flat else version_url + "winget/"
    scoop = version_url + ("playercmd.json" if flat else "scoop/playercmd.json")
    listed = "".join(f"    {winget}{name}\n" for name in WINGET_FILES)
    return (f"New versions are published on the home page, {homepage}\n"
            f"This version's page is {page}\n"
            f"It has the zip, SHA256SUMS, this manual (README.txt), LICENSE.txt, CHANGELOG.txt and these\n"
            f"manifests.\n\n"
            f"- winget: download these three files into a folder named winget:\n\n{listed}\n"
            f"  then: winget install --manifest .\\winget\n"
            f"  For the next version, download its three files into a new, empty folder, such as\n"
            f"  winget-next (not into winget: a browser saves a second copy as \"... (1).yaml\" beside\n"
            f"  the old files, and winget would see two versions), then:\n"
            f"  winget upgrade --manifest .\\winget-next\n"
            + (f"- Scoop, from the project's bucket, which has each new version. Adding a bucket needs\n"
               f"  git, once: scoop install git\n\n"
               f"    scoop bucket add playercmd {bucket}\n"
               f"    scoop install playercmd/playercmd\n\n"
               f"  For the next version, first scoop update (Scoop refreshes its buckets only after a\n"
               f"  while, and until then says that you have the latest), then: scoop update playercmd\n"
               if bucket else
               f"- Scoop: scoop install {scoop}\n"
               f"  Scoop does not find the next version by itself from this address. For the next\n"
               f"  version: scoop uninstall playercmd, then scoop install with that version's address,\n"
               f"  which its page names.\n")
            + BY_HAND)


# Without a package manager: the same steps as the first install, with the old file replaced.
BY_HAND = ("- By hand: download the next zip and SHA256SUMS, check and unblock the zip as in Install,\n"
           "  and extract its playercmd.exe to C:\\Tools again. When Explorer says that the folder\n"
           "  already has a file of that name, choose Replace the file in the destination. Shortcuts,\n"
           "  hotkeys and scripts keep working, since the path stays the same.\n")
