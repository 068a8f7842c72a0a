"""The zip: the exe, then the texts with Windows line endings (Notepad before Windows 10 1809
shows bare line feeds as one line), deflated, readable by all, and nothing of the host, so the
same inputs give the same bytes. An entry's date is kept three ways: the DOS field, which every
reader knows, holds the UTC time to two seconds; the NTFS field (0x000a), which Windows' folders
read, and the extended timestamp (0x5455), which Info-ZIP and 7-Zip read, hold the instant."""

import io
import struct
import time
import zipfile

_NTFS, _NTFS_TIMES = 0x000A, 0x0001
_EXTENDED_TIMESTAMP, _MODIFIED = 0x5455, 0x01
_FILETIME_EPOCH = 11644473600  # seconds from 1601-01-01, where a FILETIME counts from, to 1970
_UT_LAST = 2**31 - 1  # the extended timestamp is a signed 32-bit count of seconds


def with_crlf(data):
    """Every line ending CR LF, whatever it was: a text that has them already stays as it is."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def time_fields(epoch):
    """The NTFS field with the one time as modified, accessed and created, and the extended
    timestamp with the time modified where it can hold it."""
    filetime = (epoch + _FILETIME_EPOCH) * 10**7
    ntfs = struct.pack("<I HH QQQ", 0, _NTFS_TIMES, 24, filetime, filetime, filetime)
    fields = struct.pack("<HH", _NTFS, len(ntfs)) + ntfs
    if epoch <= _UT_LAST:
        fields += struct.pack("<HHBI", _EXTENDED_TIMESTAMP, 5, _MODIFIED, epoch)
    return fields


def zip_bytes(epoch, entries):
    """The zip of entries, a list of (name, bytes) in order; epoch is in seconds from 1980 on.
    A DOS time has a resolution of two seconds: the odd second rounds down."""
    date = time.gmtime(epoch)
    date_time = (*date[:5], date[5] // 2 * 2)
    written = io.BytesIO()
    with zipfile.ZipFile(written, "w") as out:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, date_time=date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the mode below is read
            entry.external_attr = 0o100644 << 16
            entry.extra = time_fields(epoch)
            out.writestr(entry, data)
    return written.getvalue()
