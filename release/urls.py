"""What the release accepts as an address, and where a version is published: in a folder of
its own, named after the version, beside the folders of the others."""

import re

from .errors import unshowable

# An http or https address with a host, and no character that a line cannot show (unshowable).
_URL = re.compile(r"https?://[^/].*", re.S)


def address_problem(text):
    """Why text is no address that the release takes, or None."""
    byte = next((character for character in text if 0xDC80 <= ord(character) <= 0xDCFF), None)
    if byte:  # how Python holds a byte of the command line that is no UTF-8
        return f"holds the byte 0x{ord(byte) - 0xDC00:02x}, which is no UTF-8"
    if _URL.fullmatch(text) is None or any(map(unshowable, text)):
        return "is no http:// or https:// address without blanks"
    if '"' in text or "\\" in text:  # the manual's commands quote an address with them
        return "holds a quote or a backslash, which the manual's commands cannot hold"
    if "@" in text.split("/")[2]:
        return "holds a user name or password, which a published manual must not"
    return None


def version_folder(url_base, version):
    """url_base with its trailing slash, when its last folder is the version, plain or with a
    v before it as GitHub's releases name theirs (v1.3.0); otherwise None."""
    folder = url_base if url_base.endswith("/") else url_base + "/"
    return folder if folder.endswith((f"/{version}/", f"/v{version}/")) else None


def folder_name(folder):
    """The last folder's name: the version, or v and the version."""
    return folder.rstrip("/").rsplit("/", 1)[-1]


def versions_root(folder):
    """The folder that holds each version's folder, where Scoop's checkver looks for the newest
    zip."""
    return folder[: -len(folder_name(folder)) - 1]


def github_release(version_url):
    """The repository and the tag where version_url is a GitHub release's download folder (which
    holds files but no folders, and is no page), else None."""
    found = re.fullmatch(r"(https://github\.com/[^/]+/[^/]+/)releases/download/([^/]+)/", version_url)
    return found and found.groups()


def default_homepage(version_url):
    """The home page where none is given: a GitHub release's repository, else the folder of
    every version."""
    release = github_release(version_url)
    return release[0] if release else versions_root(version_url)


def version_page(version_url):
    """The page of the version that a browser opens: a GitHub release's tag, else the folder."""
    release = github_release(version_url)
    return f"{release[0]}releases/tag/{release[1]}" if release else version_url


def github_repository(homepage):
    """https://github.com/OWNER/NAME/ for a home page on GitHub, else None."""
    found = re.fullmatch(r"https://github\.com/([^/]+)/([^/]+)/?", homepage or "")
    return f"https://github.com/{found.group(1)}/{found.group(2)}/" if found else None
