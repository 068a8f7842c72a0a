"""Authenticode signing with a PKCS#12 key, whose password goes to openssl through the
environment of that one call and to osslsigncode on its standard input, to no other program."""

import os
from collections import namedtuple

from .children import run
from .errors import ReleaseError

_PASSWORD_VARIABLE = "PLAYERCMD_SIGN_PASSWORD"
_SIGNER_PASSWORD_MOST = 4095
# osslsigncode waits for a server as long as it keeps the line open; signing takes seconds.
TIMESTAMP_SECONDS = 30
# thumbprint: the certificate's SHA-1 in upper-case hex without colons, as Windows shows it.
Signer = namedtuple("Signer", "subject thumbprint")


def _openssl_with_password(password, key, *arguments):
    return run(["openssl", *arguments, "-passin", f"env:{_PASSWORD_VARIABLE}"], input=key, text=False,
               more={_PASSWORD_VARIABLE: password})


def check_key(key, password):
    """Reads the key file once and opens it before anything is built: it must open with the
    password and hold a certificate meant for signing code. Returns its Signer and the bytes
    read, which are what is signed with. A key in the legacy format (RC2-40), as older Windows
    and OpenSSL 1.1 export it, is read through OpenSSL's legacy provider."""
    with open(key, "rb") as file:  # a missing key is said as the system says it
        data = file.read()
    # osslsigncode reads a password up to its first line break, and 4095 bytes at most; openssl
    # would take the rest, and the key would open here but not when it is signed with.
    raw = os.fsencode(password or "")
    if len(raw) > _SIGNER_PASSWORD_MOST:
        raise ReleaseError(f"{_PASSWORD_VARIABLE} is {len(raw)} bytes long, and osslsigncode reads "
                           f"{_SIGNER_PASSWORD_MOST} at most")
    if b"\n" in raw:
        raise ReleaseError(f"{_PASSWORD_VARIABLE} holds a line break, where osslsigncode stops reading it")
    if raw.endswith(b"\r"):
        raise ReleaseError(f"{_PASSWORD_VARIABLE} ends in a carriage return, which osslsigncode drops as it reads it")
    opened = _openssl_with_password(password, data, "pkcs12", "-nokeys", "-clcerts")
    if opened.returncode != 0:
        legacy = _openssl_with_password(password, data, "pkcs12", "-legacy", "-nokeys", "-clcerts")
        if legacy.returncode != 0:
            raise ReleaseError(f"cannot open {key}: wrong password in {_PASSWORD_VARIABLE}, or not a PKCS#12 file")
        opened = legacy
    certificate = opened.stdout.decode(errors="replace")
    uses = run(["openssl", "x509", "-noout", "-ext", "extendedKeyUsage"], input=certificate).stdout
    if "Code Signing" not in uses:
        raise ReleaseError(f"the certificate in {key} is not for code signing (its extended key use lacks Code Signing)")
    # Most specific first, parts joined by ", ": the way Windows writes a certificate's subject.
    subject = run(["openssl", "x509", "-noout", "-subject", "-nameopt", "esc_2253,utf8,sep_comma_plus_space,dn_rev,sname"],
                  "reading the certificate's subject", input=certificate)
    sha1 = run(["openssl", "x509", "-noout", "-fingerprint", "-sha1"], "reading the certificate's thumbprint",
               input=certificate)
    return Signer(subject.strip().removeprefix("subject=").strip(), sha1.strip().split("=", 1)[1].replace(":", "")), data


def signed(exe, key, password, timestamp, scratch):
    """exe signed with the key's bytes, through files in the scratch folder."""
    for name, data in (("key.pfx", key), ("unsigned.exe", exe)):
        (scratch / name).write_bytes(data)
    command = ["osslsigncode", "sign", "-pkcs12", str(scratch / "key.pfx"), "-h", "sha256", "-n", "playercmd",
               "-in", str(scratch / "unsigned.exe"), "-out", str(scratch / "signed.exe")]
    bounds = {}
    if timestamp:
        command += ["-ts", timestamp]
        bounds = {"seconds": TIMESTAMP_SECONDS,
                  "unanswered": f"the timestamp server {timestamp} gave no answer within {TIMESTAMP_SECONDS} s"}
    if password:  # osslsigncode cannot read an empty password: an open key is given none
        command += ["-readpass", "/dev/stdin"]
    run(command, "signing", input=os.fsencode(password) if password else None, text=False, **bounds)
    return (scratch / "signed.exe").read_bytes()
