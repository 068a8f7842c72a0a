"""README.txt, the user's manual in the zip: README.md's sections for users as plain text, with
this release's facts in the places that it marks (<!-- release:NAME -->)."""

import re

from .manifests import WINGET_FILES
from .markdown import lines, sections, to_text
from .urls import github_release, version_page

DEVELOPER_SECTIONS = {"Build from source"}
_REGION = re.compile(r"^ *<!-- release:([\w-]+) -->\n(.*?)^ *<!-- /release:\1 -->\n", re.M | re.S)


def manual(readme, facts, version):
    """README.txt's text; facts maps each marked place's name to the Markdown put there, or to
    None to keep the README's own words there (and the places within them); VERSION becomes
    this release's version."""
    kept = lines(readme)
    for found in reversed(sections(readme)):
        if found.level == 2 and found.title in DEVELOPER_SECTIONS:
            del kept[found.start:found.end]
    def filled(place):
        return place.group(2) if facts[place.group(1)] is None else facts[place.group(1)]

    text, before = "\n".join(kept), None
    while text != before:  # a place kept may hold places of its own
        before, text = text, _REGION.sub(filled, text)
    return to_text(text).replace("VERSION", version)


def version_note(version, made_as):
    if version == made_as:
        return f"This manual is for playercmd {version}.\n"
    return (f"This manual is for playercmd {version}, a trial build of work in progress: no\n"
            f"release, and never to be installed in place of one. Its playercmd.exe is the commit's\n"
            f"own build, version resource and all, so Windows shows its version as {made_as}.\n")


def signature_step(signer):
    if not signer:
        return "   This release is unsigned: Get-AuthenticodeSignature shows Status NotSigned.\n"
    name = re.match(r"CN=((?:\\.|[^,])*)", signer.subject)
    called = f":\n   {name.group(1)}" if name else ""
    return (f"   This release is signed by the certificate whose subject is\n{_wrapped(signer.subject + '.')}"
            f"   That it is this signer's own certificate and not one of the same name shows its\n"
            f"   thumbprint: the result of\n\n"
            f"       (Get-AuthenticodeSignature C:\\Tools\\playercmd.exe).SignerCertificate.Thumbprint\n\n"
            f"   must be\n\n       {signer.thumbprint}\n\n"
            f"   Properties, tab Digital Signatures, shows the signer by its name alone{called}.\n")


def _wrapped(subject, width=92):
    """The subject's parts, most specific first, as many to a line as fit the manual's width."""
    lines, line = [], ""
    for part in re.split(r"(?<!\\), ", subject):
        if line and len(line) + 2 + len(part) > width:
            lines.append(line + ",")
            line = part
        else:
            line = f"{line}, {part}" if line else part
    return "".join(f"   {text}\n" for text in lines + [line])


def places(version_url, homepage, bucket):
    """What the README's marked places of Install and Updates hold for a release published in
    version_url: its page once, each manifest by its name there, and the Scoop bucket's way
    where there is one."""
    if not version_url:
        return {"managers": "This release was made without package manifests, so winget and Scoop cannot install "
                            "it;\ninstall it from the zip as above.\n",
                "updates": "This release was made without a home page. New versions come from wherever you got "
                           "this\none; each is a zip like this one, with SHA256SUMS beside it.\n",
                "version-page": "", "manager-updates": "", "manager-uninstall": ""}
    page, github = version_page(version_url), github_release(version_url)
    folder = {"winget": "" if github else "winget/", "scoop": "" if github else "scoop/"}
    found = {
        "page": f"Or let a package manager do all of that, with this release's manifests, which are on this\n"
                f"version's page:\n\n    {page}\n",
        "winget-files": "".join(f"      {folder['winget']}{name}\n" for name in WINGET_FILES),
        "updates": f"New versions are published on the home page:\n\n    {homepage}\n\nThis version's page is:\n\n"
                   f"    {page}\n\n",
        "version-page": None, "managers": None, "manager-updates": None, "manager-uninstall": None, "scoop": None, "scoop-update": None}
    if bucket:
        found["scoop"] = (f"- Scoop, from the project's bucket, which has each new version. Adding a bucket needs "
                          f"git; in\n  PowerShell:\n\n      scoop install git\n      scoop bucket add playercmd {bucket}\n"
                          f"      scoop install playercmd/playercmd\n")
        found["scoop-update"] = ("- Scoop, from the bucket: first refresh the buckets (Scoop does so by itself only "
                                 "after a\n  while, and until then says that you have the latest), then update, in "
                                 "PowerShell:\n\n"
                                 "      scoop update\n      scoop update playercmd\n\n")
    elif folder["scoop"]:
        found["scoop"] = (f"- Scoop. Download {folder['scoop']}playercmd.json from there into a new, empty folder, "
                          f"then, in\n  PowerShell opened as in step 1 in that folder:\n\n"
                          f"      scoop install .\\playercmd.json\n")
    return found


LICENSE_NOTE = "MIT, see LICENSE.txt beside this manual.\n"
