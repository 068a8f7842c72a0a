"""scripts/release --sign with throwaway code-signing certificates. The signed exe verifies
against its certificate, one flipped byte of its code breaks that, and without its signature
it is the unsigned build but for the PE checksum; BUILDINFO names the signer and both hashes.
A legacy-format key and an open key sign too. Traced over every program that a signed release
starts, the password reaches openssl alone (osslsigncode reads it from a pipe), never a
command line. A bad key or a silent timestamp server fails in one line, leaving the earlier
release as it was."""

import hashlib
import os
import re
import shutil
import socket
import ssl
import subprocess
import threading
import zipfile
from pathlib import Path

import pefile
import pytest
from conftest import BUILD, ZIP, one_line, release, snapshot, stopped

PASSWORD = 'throwaway pass$word "quoted"'
LONGEST = "p" * 4095
LATIN1 = "pass\udce9word"  # the byte 0xE9 as the environment holds it


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def openssl(*arguments, password=PASSWORD):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True,
                   env=dict(os.environ, KEY_PASSWORD=password))


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    for name, use in (("signer", "codeSigning"), ("server", "serverAuth"), ("other", "codeSigning")):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/O=Test/CN=playercmd {name}",
                "-addext", "keyUsage=digitalSignature", "-addext", f"extendedKeyUsage={use}",
                "-keyout", str(folder / f"{name}.key"), "-out", str(folder / f"{name}.pem"))
        openssl("pkcs12", "-export", "-inkey", str(folder / f"{name}.key"), "-in", str(folder / f"{name}.pem"),
                "-out", str(folder / f"{name}.pfx"), "-passout", "env:KEY_PASSWORD")
    # The format that older Windows and OpenSSL 1.1 export, RC2-40; and a key without a password.
    openssl("pkcs12", "-export", "-legacy", "-inkey", str(folder / "signer.key"), "-in", str(folder / "signer.pem"),
            "-out", str(folder / "legacy.pfx"), "-passout", "env:KEY_PASSWORD")
    openssl("pkcs12", "-export", "-inkey", str(folder / "signer.key"), "-in", str(folder / "signer.pem"),
            "-out", str(folder / "open.pfx"), "-passout", "env:KEY_PASSWORD", password="")
    # The longest password that the signer reads, and one that is no UTF-8 (a Latin-1 byte).
    for name, password in (("longest.pfx", LONGEST), ("latin1.pfx", LATIN1)):
        openssl("pkcs12", "-export", "-inkey", str(folder / "signer.key"), "-in", str(folder / "signer.pem"),
                "-out", str(folder / name), "-passout", "env:KEY_PASSWORD", password=password)
    return folder


def verifies(keys, exe):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(keys / "signer.pem"), "-in", str(exe)],
                          capture_output=True, text=True)


def executions(log):
    """Every execve of the traced run in the order made: the program and the whole call, whose
    arguments and environment strace writes at the call's start."""
    found = []
    for line in log.read_text(errors="replace").splitlines():
        called = re.match(r'\d+ +execve\("([^"]*)"', line)
        if called:
            found.append((called.group(1), line))
    return found


def test_a_signed_release(project, keys, tmp_path):
    out = tmp_path / "dist"
    shutil.copy(keys / "signer.pfx", tmp_path / "signer.pfx")
    trace = ("strace", "-f", "-v", "-s", "100000", "-e", "trace=execve", "-o", str(tmp_path / "trace.log"))
    done = release(project, "--sign", "signer.pfx", "--out", "dist", cwd=tmp_path, prefix=trace,
                   env={"PLAYERCMD_SIGN_PASSWORD": PASSWORD})
    assert done.returncode == 0, done.stderr
    signed = out / "playercmd.exe"
    check = verifies(keys, signed)
    assert check.returncode == 0, check.stdout + check.stderr
    assert re.search(r"Message digest algorithm *: SHA256", check.stdout)
    assert subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=out).returncode == 0
    assert zipfile.ZipFile(out / ZIP).read("playercmd.exe") == signed.read_bytes()

    fields = dict(line.split(": ", 1) for line in (out / "BUILDINFO").read_text().splitlines())
    assert fields["playercmd.exe SHA-256 as built"] == sha256((BUILD / "playercmd.exe").read_bytes())
    assert fields["playercmd.exe SHA-256 as shipped"] == sha256(signed.read_bytes())
    # The thumbprint Windows shows: the SHA-1 of the certificate's DER bytes, in upper case.
    thumbprint = hashlib.sha1(ssl.PEM_cert_to_DER_cert((keys / "signer.pem").read_text())).hexdigest().upper()
    assert fields["signer"] == f"CN=playercmd signer, O=Test, SHA-1 thumbprint {thumbprint}"
    manual = zipfile.ZipFile(out / ZIP).read("README.txt").decode()
    assert "This release is signed by the certificate whose subject is\r\n   CN=playercmd signer, O=Test.\r\n" in manual
    assert f"   must be\r\n\r\n       {thumbprint}\r\n" in manual, manual
    assert "a self-signed or private one shows UnknownError" in " ".join(manual.split()), manual
    assert "       certutil -hashfile C:\\Tools\\playercmd.exe SHA256\r\n" in manual, manual
    assert "unsigned" not in manual

    # The password: in no argument, in nothing printed or written, and in the environment of
    # openssl alone, beside the release itself as it was started.
    calls = executions(tmp_path / "trace.log")
    assert calls[0][0] == str(project / "scripts" / "release"), calls[0]
    # The script becomes the interpreter (the same process), which takes the password out.
    assert calls[1][0] == "/usr/bin/python3" and calls[1][1].split()[0] == calls[0][1].split()[0], calls[1]
    programs = [os.path.basename(program) for program, _ in calls]
    assert "osslsigncode" in programs and programs.count("openssl") >= 2 and len(calls) > 10, programs
    for program, call in calls[2:]:
        if PASSWORD.replace('"', '\\"') in call:
            assert os.path.basename(program) == "openssl", f"the password reached {program}"
            assert call.count(PASSWORD.replace('"', '\\"')) == call.count("PLAYERCMD_SIGN_PASSWORD=" +
                                                                           PASSWORD.replace('"', '\\"')), call
    assert PASSWORD not in done.stdout + done.stderr
    assert all(PASSWORD.encode() not in path.read_bytes() for path in out.rglob("*") if path.is_file())


def test_the_key_is_read_once(project, keys, tmp_path):
    """The key file replaced by another signer's once it is checked (as the proof build's
    source is made): the exe is signed with the key that was checked, whom BUILDINFO names."""
    key = tmp_path / "key.pfx"
    shutil.copy(keys / "signer.pfx", key)
    done = stopped([str(project / "scripts" / "release"), "--from", str(BUILD), "--sign", str(key), "--out",
                    str(tmp_path / "dist")], "mkdir:when=4", lambda: shutil.copy(keys / "other.pfx", key),
                   env=dict(os.environ, PLAYERCMD_SIGN_PASSWORD=PASSWORD))
    assert done.returncode == 0, done.stderr
    check = verifies(keys, tmp_path / "dist" / "playercmd.exe")
    assert check.returncode == 0, check.stdout + check.stderr
    assert "CN=playercmd signer, O=Test, " in (tmp_path / "dist" / "BUILDINFO").read_text()


def test_the_signature_is_all_that_signing_changes(project, keys, tmp_path):
    done = release(project, "--sign", str(keys / "signer.pfx"), "--out", str(tmp_path / "dist"),
                   env={"PLAYERCMD_SIGN_PASSWORD": PASSWORD})
    assert done.returncode == 0, done.stderr
    signed = (tmp_path / "dist" / "playercmd.exe").read_bytes()
    unsigned = (BUILD / "playercmd.exe").read_bytes()

    # One byte of the code flipped, in the middle of .text as the section headers place it.
    text = next(section for section in pefile.PE(data=signed).sections if section.Name.rstrip(b"\0") == b".text")
    tampered = bytearray(signed)
    tampered[text.PointerToRawData + text.Misc_VirtualSize // 2] ^= 0xFF
    (tmp_path / "tampered.exe").write_bytes(tampered)
    assert verifies(keys, tmp_path / "tampered.exe").returncode != 0

    # Without its signature, only the PE checksum field differs from the unsigned build.
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(tmp_path / "dist" / "playercmd.exe"),
                    "-out", str(tmp_path / "stripped.exe")], check=True, capture_output=True)
    stripped = (tmp_path / "stripped.exe").read_bytes()
    checksum = pefile.PE(data=unsigned).OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    assert len(stripped) == len(unsigned)
    assert [i for i in range(len(unsigned)) if stripped[i] != unsigned[i] and not checksum <= i < checksum + 4] == []
    assert stripped != unsigned, "the checksum field was not set"


@pytest.mark.parametrize("key, password", [("legacy.pfx", PASSWORD), ("open.pfx", ""), ("longest.pfx", LONGEST),
                                           ("latin1.pfx", LATIN1)],
                         ids=["legacy key", "open key", "4095-byte password", "password that is no UTF-8"])
def test_other_keys_sign(project, keys, tmp_path, key, password):
    done = release(project, "--sign", str(keys / key), "--out", str(tmp_path / "dist"),
                   env={"PLAYERCMD_SIGN_PASSWORD": password})
    assert done.returncode == 0, done.stderr
    assert verifies(keys, tmp_path / "dist" / "playercmd.exe").returncode == 0


def _closing(descriptors):
    def close():
        for descriptor in descriptors:
            os.close(descriptor)
    return close


@pytest.mark.parametrize("closed", [(1,), (0, 1), (0, 2)], ids=["stdout", "stdin and stdout", "stdin and stderr"])
def test_a_signed_release_with_standard_descriptors_closed_ends(project, keys, tmp_path, closed):
    """With the caller's descriptors closed, the password's pipe must not take the place of one:
    the signer would wait for its password on its own output, or read it as its input."""
    command = [str(project / "scripts" / "release"), "--from", str(BUILD), "--sign", str(keys / "signer.pfx"),
               "--out", str(tmp_path / "dist")]
    done = subprocess.run(command, stderr=None if 2 in closed else subprocess.PIPE, text=True, timeout=120,
                          preexec_fn=_closing(closed), env=dict(os.environ, PLAYERCMD_SIGN_PASSWORD=PASSWORD))
    assert done.returncode == 0 and not done.stderr, done.stderr
    assert verifies(keys, tmp_path / "dist" / "playercmd.exe").returncode == 0


@pytest.fixture(scope="module")
def mute_server():
    """A timestamp server that takes each connection and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def take():
        try:
            while True:
                held.append(listener.accept()[0])
        except OSError:  # closed
            pass
    threading.Thread(target=take, daemon=True).start()
    yield f"http://127.0.0.1:{listener.getsockname()[1]}/"
    listener.close()


REFUSALS = [
    ("wrong password", "signer.pfx", [], "wrong", "wrong password in PLAYERCMD_SIGN_PASSWORD"),
    ("password ending in a carriage return", "signer.pfx", [], PASSWORD + "\r",
     "PLAYERCMD_SIGN_PASSWORD ends in a carriage return, which osslsigncode drops as it reads it"),
    ("password longer than the signer reads", "signer.pfx", [], "p" * 70000,
     "PLAYERCMD_SIGN_PASSWORD is 70000 bytes long, and osslsigncode reads 4095 at most"),
    ("password with a line break", "signer.pfx", [], PASSWORD + "\n",
     "PLAYERCMD_SIGN_PASSWORD holds a line break, where osslsigncode stops reading it"),
    ("missing key", "absent.pfx", [], PASSWORD, "absent.pfx: No such file or directory; "),
    ("missing key named with a line tabulation", "ab\x0bsent.pfx", [], PASSWORD, "/ab\\x0bsent.pfx"),
    ("server certificate", "server.pfx", [], PASSWORD, "is not for code signing"),
    # Port 9 (discard) of this machine, where nothing listens: no timestamp can be had.
    ("no timestamp server", "signer.pfx", ["--timestamp", "http://127.0.0.1:9/"], PASSWORD, "signing failed: "),
    ("a timestamp server that never answers", "signer.pfx", ["--timestamp", "MUTE"], PASSWORD,
     "the timestamp server MUTE gave no answer within 30 s"),
]


@pytest.mark.parametrize("what, key, options, password, words", REFUSALS, ids=[row[0] for row in REFUSALS])
def test_a_key_that_cannot_sign_is_refused(project, keys, tmp_path, scratch, mute_server, what, key, options, password,
                                           words):
    before = snapshot(tmp_path)
    options = [option.replace("MUTE", mute_server) for option in options]
    done = release(project, "--sign", str(keys / key), *options, "--out", str(tmp_path / "dist"),
                   env={"PLAYERCMD_SIGN_PASSWORD": password}, timeout=120)
    line = one_line(done)
    words = words.replace("MUTE", mute_server)
    assert done.returncode == 1 and line.startswith("release: ") and words in line, line
    assert snapshot(tmp_path) == before and not os.listdir(scratch)
