"""What the release accepts as an address, and where a version is published: in a folder of
its own, named after the version, beside the folders of the others."""

import re

# An http or https address with a host, and no blank, control byte or DEL anywhere in it.
_URL = re.compile(r"https?://[^/\x00-\x20\x7f][^\x00-\x20\x7f]*")


def is_url(text):
    return _URL.fullmatch(text) is not None


def version_folder(url_base, version):
    """url_base with its trailing slash, when its last folder is the version, plain or with a
    v before it as GitHub's releases name theirs (v1.3.0); otherwise None."""
    folder = url_base if url_base.endswith("/") else url_base + "/"
    return folder if folder.endswith((f"/{version}/", f"/v{version}/")) else None


def folder_name(folder):
    """The last folder's name: the version, or v and the version."""
    return folder.rstrip("/").rsplit("/", 1)[-1]


def versions_root(folder):
    """The folder that holds each version's folder: the default home page, where Scoop's
    checkver looks for the newest zip."""
    return folder[: -len(folder_name(folder)) - 1]


def github_repository(homepage):
    """https://github.com/OWNER/NAME/ for a home page on GitHub, else None."""
    found = re.fullmatch(r"https://github\.com/([^/]+)/([^/]+)/?", homepage or "")
    return f"https://github.com/{found.group(1)}/{found.group(2)}/" if found else None
