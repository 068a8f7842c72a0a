"""The zip: the exe first, then the texts with Windows line endings (Notepad before Windows 10
1809 shows a text with bare line feeds as one line), each entry deflated, readable by all and
dated from the release. Nothing of the host goes in, so the same inputs give the same bytes."""

import zipfile


def with_crlf(data):
    """Every line ending CR LF, whatever it was: a text that has them already stays as it is."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def write_zip(path, date, exe, texts):
    """exe is (name, bytes), texts a list of (name, bytes); date is a UTC struct_time from 1980
    on. A zip's time has a resolution of two seconds: the odd second rounds down."""
    date_time = (*date[:5], date[5] // 2 * 2)
    with zipfile.ZipFile(path, "w") as out:
        for (name, data), text in [(exe, False)] + [(entry, True) for entry in texts]:
            entry = zipfile.ZipInfo(name, date_time=date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the mode below is read
            entry.external_attr = 0o100644 << 16
            out.writestr(entry, with_crlf(data) if text else data)
