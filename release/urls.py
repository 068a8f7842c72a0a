"""What the release accepts as an address, and where a version is published: in a folder of
its own, named after the version, beside the folders of the others."""

import re

# An http or https address with a host, and no blank, control byte or DEL anywhere in it.
_URL = re.compile(r"https?://[^/\x00-\x20\x7f][^\x00-\x20\x7f]*")


def is_url(text):
    return _URL.fullmatch(text) is not None


def version_folder(url_base, version):
    """url_base with its trailing slash, when its last folder is the version; otherwise None."""
    folder = url_base if url_base.endswith("/") else url_base + "/"
    return folder if folder.endswith(f"/{version}/") else None


def versions_root(folder, version):
    """The folder that holds each version's folder."""
    return folder[: -len(version) - 1]
