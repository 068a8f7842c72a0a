#!/usr/bin/env bash
# signing.sh SOURCE BUILD: scripts/release --sign with a throwaway code-signing certificate.
# The signed exe verifies against that certificate, one flipped byte of its code breaks it,
# and without its signature it is the unsigned build but for the PE checksum. A key in the
# legacy PKCS#12 format signs too. The password never reaches a command line, any run's
# output, a file, or any program but openssl and osslsigncode; a bad key or a timestamp
# server that does not answer fails in one line with nothing made.
set -euo pipefail
source=$1 build=$2
. "$(dirname "$0")/../support/checks.sh"

password='throwaway pass$word'
export PLAYERCMD_SIGN_PASSWORD=$password

# A self-signed certificate for code signing, and one for web servers only.
certificate() { # NAME EXTENDED_KEY_USE
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=playercmd $1" \
        -addext "keyUsage=digitalSignature" -addext "extendedKeyUsage=$2" \
        -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$work/$1.key" -in "$work/$1.pem" -out "$work/$1.pfx" \
        -passout env:PLAYERCMD_SIGN_PASSWORD
}
certificate signer codeSigning
certificate server serverAuth

# A key in the format that older Windows and OpenSSL 1.1 export, RC2-40.
openssl pkcs12 -export -legacy -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/legacy.pfx" \
    -passout env:PLAYERCMD_SIGN_PASSWORD

# Every openssl and osslsigncode that the release starts, with its arguments, goes to a log.
# Every other program it starts by name notes whether the password is in its environment.
mkdir "$work/bin"
for tool in openssl osslsigncode; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec %s "$@"\n' "$tool" "$work/calls" "$(command -v $tool)" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
for tool in cmake git sha256sum i686-w64-mingw32-objdump dpkg-query mktemp; do
    printf '#!/bin/sh\nenv | grep -c PLAYERCMD_SIGN_PASSWORD | sed "s/^/%s /" >>"%s"\nexec %s "$@"\n' \
        "$tool" "$work/environments" "$(command -v $tool)" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

# Every run's output is kept, to be searched for the password at the end.
run=0
release() {
    local status=0
    run=$((run + 1))
    PATH="$work/bin:$PATH" "$source/scripts/release" --from "$build" --out "$work/dist" "$@" >"$work/output" 2>&1 ||
        status=$?
    cp "$work/output" "$work/output.$run"
    return "$status"
}

release --sign "$work/signer.pfx" || fail "signing failed: $(cat "$work/output")"
signed=$work/dist/playercmd.exe
osslsigncode verify -CAfile "$work/signer.pem" -in "$signed" >"$work/verify" 2>&1 ||
    fail "the signed exe does not verify: $(tail -n 3 "$work/verify")"
grep -q 'Message digest algorithm *: SHA256' "$work/verify" || fail "the digest is not SHA-256"
(cd "$work/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the signed files"
/usr/bin/python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("playercmd.exe"))' \
    "$work/dist/playercmd-$(cat "$build/VERSION")-win32.zip" | cmp -s - "$signed" || fail "the zip does not hold the signed exe"

# Signing changes the checksum field, fills the certificate-table entry and appends; once
# the signature is removed again, only the checksum field may differ from the unsigned build.
osslsigncode remove-signature -in "$signed" -out "$work/stripped.exe" >/dev/null
checksum=$(/usr/bin/python3 -c 'import sys, pefile; print(pefile.PE(sys.argv[1]).OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"))' "$build/playercmd.exe")
differing=$({ cmp -l "$work/stripped.exe" "$build/playercmd.exe" || true; } | awk -v from="$checksum" '$1 - 1 < from || $1 - 1 >= from + 4' | wc -l)
[ "$(stat -c %s "$work/stripped.exe")" -eq "$(stat -c %s "$build/playercmd.exe")" ] || fail "the stripped exe has another size"
[ "$differing" -eq 0 ] || fail "$differing bytes outside the checksum field differ from the unsigned build"
cmp -s "$work/stripped.exe" "$build/playercmd.exe" && fail "the checksum field was not set"

# One byte of the code flipped, in the middle of .text as the section headers place it.
/usr/bin/python3 - "$signed" "$work/tampered.exe" <<'PY'
import sys, pefile
signed, tampered = sys.argv[1:]
data = bytearray(open(signed, "rb").read())
text = next(s for s in pefile.PE(data=bytes(data)).sections if s.Name.rstrip(b"\0") == b".text")
offset = text.PointerToRawData + text.Misc_VirtualSize // 2
data[offset] ^= 0xFF
open(tampered, "wb").write(data)
PY
cmp -s "$signed" "$work/tampered.exe" && fail "the tampered copy is the signed exe"
osslsigncode verify -CAfile "$work/signer.pem" -in "$work/tampered.exe" >/dev/null 2>&1 &&
    fail "a tampered exe still verifies"

# The legacy key signs, and the result verifies.
release --sign "$work/legacy.pfx" || fail "signing with a legacy-format key failed: $(cat "$work/output")"
osslsigncode verify -CAfile "$work/signer.pem" -in "$work/dist/playercmd.exe" >/dev/null 2>&1 ||
    fail "the exe signed with the legacy key does not verify"

# An empty password is a password too.
PLAYERCMD_SIGN_PASSWORD='' openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" \
    -out "$work/open.pfx" -passout env:PLAYERCMD_SIGN_PASSWORD
PLAYERCMD_SIGN_PASSWORD='' release --sign "$work/open.pfx" ||
    fail "signing with an empty password failed: $(cat "$work/output")"

# Bad keys and a timestamp server that does not answer: one line, a non-zero exit, and the
# dist/ of before left alone.
expect_refused() { # WHAT EXPECTED_WORDS ARGUMENTS...
    local what=$1 words=$2
    shift 2
    local before
    before=$(cd "$work/dist" && find . -type f -exec sha256sum {} + | sort)
    if release "$@"; then
        fail "$what: the release went ahead"
    fi
    [ "$(wc -l <"$work/output")" -eq 1 ] || fail "$what: not one line: $(cat "$work/output")"
    grep -q "$words" "$work/output" || fail "$what: '$(cat "$work/output")' does not say '$words'"
    [ "$(cd "$work/dist" && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
        fail "$what: dist/ was changed"
    [ -z "$(find "$work" -maxdepth 1 -name '.release.*')" ] || fail "$what: a half-made release was left"
}
PLAYERCMD_SIGN_PASSWORD=wrong expect_refused "wrong password" "wrong password" --sign "$work/signer.pfx"
expect_refused "missing key" "no key file" --sign "$work/absent.pfx"
expect_refused "server certificate" "not for code signing" --sign "$work/server.pfx"
# Port 9 (discard) of this machine, where nothing listens: the timestamp cannot be had.
expect_refused "timestamp server not answering" "signing failed" --sign "$work/signer.pfx" --timestamp http://127.0.0.1:9/
grep -q -- '-ts http://127.0.0.1:9/' "$work/calls" || fail "--timestamp did not reach osslsigncode"

# The password was given to no program as an argument, shows up in no run's output or file,
# and was in the environment of no program but openssl and osslsigncode.
[ "$run" -ge 7 ] && [ "$(ls "$work"/output.* | wc -l)" -eq "$run" ] || fail "not every run's output was kept"
if grep -rqF -- "$password" "$work/calls" "$work"/output.* "$work/dist"; then
    fail "the password appears on a command line, in a run's output or in dist/"
fi
grep -q '^osslsigncode sign' "$work/calls" || fail "osslsigncode was never called, so the check above proves nothing"
grep -q ' 0$' "$work/environments" || fail "no other program was started, so the environment check proves nothing"
grep -v ' 0$' "$work/environments" | grep -q . &&
    fail "the password was in the environment of: $(grep -v ' 0$' "$work/environments" | cut -d' ' -f1 | sort -u | tr '\n' ' ')"

finish "signed, verified, tamper-evident, strippable to the unsigned build; legacy keys sign; bad keys and silent timestamp servers refused"
