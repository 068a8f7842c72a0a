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


_WHICH = ("To see which version you have: right-click playercmd.exe, Properties, Details; or, in\n"
          "PowerShell, (Get-Item C:\\Tools\\playercmd.exe).VersionInfo.ProductVersion\n")


def version_note(version):
    if version.endswith("-snapshot"):
        made_as = version.removesuffix("-snapshot")
        return (f"This manual is for playercmd {version}, a trial build of work in progress: no\n"
                f"release, and never to be installed in place of one. Its playercmd.exe is the commit's\n"
                f"own build, version resource and all, so Windows shows its version as {made_as}.\n" + _WHICH)
    return f"This manual is for playercmd {version}.\n" + _WHICH


def _places(version_url):
    """This version's page, and the folders of its winget and Scoop manifests as a user sees them
    there. A GitHub release holds files but no folders, and its page is the tag's, not the
    download folder."""
    if "/releases/download/" in version_url:
        return version_url.replace("/releases/download/", "/releases/tag/").rstrip("/"), "", ""
    return version_url, "winget/", "scoop/"


def managers_step(homepage, version_url, bucket=None):
    """The package managers' install with this release's manifests, each named once under this
    version's page (an address and a file's name run past Notepad's width); or that it has none."""
    if not version_url:
        return ("This release was made without package manifests, so winget and Scoop cannot install it;\n"
                "install it from the zip as above.\n")
    page, winget, scoop = _places(version_url)
    listed = "".join(f"      {winget}{name}\n" for name in WINGET_FILES)
    scoop_step = (f"- Scoop, from the project's bucket, which has each new version. Adding a bucket needs git:\n\n"
                  f"      scoop install git\n      scoop bucket add playercmd {bucket}\n"
                  f"      scoop install playercmd/playercmd\n" if bucket else
                  f"- Scoop. Download {scoop}playercmd.json from that page, then, in a command prompt in the\n"
                  f"  folder that holds it:\n\n      scoop install .\\playercmd.json\n")
    return (f"Or let a package manager do all of that, with this release's manifests, which are on this\n"
            f"version's page:\n\n    {page}\n\n"
            f"- winget. Download these three files from there into a new folder named winget:\n\n{listed}\n"
            f"  Local manifests must be allowed once, in a command prompt run as administrator:\n\n"
            f"      winget settings --enable LocalManifestFiles\n\n"
            f"  then, in a command prompt in the folder that holds winget:\n\n"
            f"      winget install --manifest .\\winget\n\n"
            f"{scoop_step}\n"
            f"Both put the command playercmd on the PATH: in a shell or program started after the install,\n"
            f"playercmd works wherever the examples below say \"C:\\Tools\\playercmd.exe\".\n"
            f"winget comes with App Installer, and these manifests need winget 1.10 or later: if winget\n"
            f"says that the manifest version is higher than supported, update App Installer in the\n"
            f"Microsoft Store. Scoop is installed as scoop.sh says.\n")


LICENSE_NOTE = "MIT, see LICENSE.txt beside this manual.\n"


_HASH = ("   Whatever it shows, compare the SHA-256, in PowerShell: the result of\n\n"
         "       (Get-FileHash C:\\Tools\\playercmd.exe).Hash\n\n"
         "   must equal the playercmd.exe line of SHA256SUMS (letters in any case). Installed by\n"
         "   winget or Scoop, `where playercmd` in a command prompt names the file to check.\n")


def signature_step(signer):
    if signer:
        return (f"   This release is signed by {signer.subject}. That it is this signer's own certificate\n"
                f"   and not one of the same name shows its thumbprint: the result of\n\n"
                f"       (Get-AuthenticodeSignature C:\\Tools\\playercmd.exe).SignerCertificate.Thumbprint\n\n"
                f"   must be\n\n       {signer.thumbprint}\n\n"
                f"   Get-AuthenticodeSignature shows Status Valid only where that certificate chains to a\n"
                f"   root that this Windows trusts; a self-signed or private one shows UnknownError, which\n"
                f"   says nothing of tampering. Properties, tab Digital Signatures, shows the same signer.\n"
                + _HASH)
    return "   This release is unsigned: Get-AuthenticodeSignature shows Status NotSigned.\n" + _HASH


def updates_section(homepage, version_url, version, bucket=None):
    """Where the next versions are, and how each way of install gets the next version."""
    if not version_url:
        return ("This release was made without a home page. New versions come from wherever you got this\n"
                "one; each is a zip like this one, with SHA256SUMS beside it. To update:\n\n" + BY_HAND)
    page = _places(version_url)[0]
    scoop = ("- Scoop, from the bucket: first refresh the buckets (Scoop does so by itself only after a\n"
             "  while, and until then says that you have the latest), then update:\n\n"
             "      scoop update\n      scoop update playercmd\n\n" if bucket else
             "- Scoop: installed from a downloaded manifest, Scoop does not find the next version by\n"
             "  itself, so uninstall it, then install the next version's playercmd.json as under Install:\n\n"
             "      scoop uninstall playercmd\n\n")
    return (f"New versions are published on the home page:\n\n    {homepage}\n\n"
            f"This version's page, with the zip, SHA256SUMS, this manual (README.txt), LICENSE.txt,\n"
            f"CHANGELOG.txt and the manifests named under Install:\n\n    {page}\n\n"
            f"To update:\n\n"
            f"- winget: download the next version's three files into a new, empty folder, such as\n"
            f"  winget-next (not into winget: a browser saves a second copy as \"... (1).yaml\" beside\n"
            f"  the old files, and winget would see two versions), then, in the folder that holds it:\n\n"
            f"      winget upgrade --manifest .\\winget-next\n\n"
            + scoop + BY_HAND)


# Without a package manager: the same steps as the first install, with the old file replaced.
BY_HAND = ("- By hand: download the next zip and SHA256SUMS, check and unblock the zip as in Install,\n"
           "  and extract it to C:\\Tools again. When Explorer says that the destination has files\n"
           "  with the same names (the exe and the three texts), choose Replace the files in the\n"
           "  destination. Shortcuts, hotkeys and scripts keep working, since the path stays the same.\n")
