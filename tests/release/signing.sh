#!/usr/bin/env bash
# signing.sh SOURCE BUILD: scripts/release --sign with a throwaway code-signing certificate.
# The signed exe verifies against that certificate, one flipped byte breaks it, and without
# its signature it is the unsigned build but for the PE checksum. The password never reaches
# a command line, the output or a file, and a bad key fails in one line with nothing made.
set -euo pipefail
source=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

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

# Every openssl and osslsigncode that the release starts, with its arguments, goes to a log.
mkdir "$work/bin"
for tool in openssl osslsigncode; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec %s "$@"\n' "$tool" "$work/calls" "$(command -v $tool)" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

release() { PATH="$work/bin:$PATH" "$source/scripts/release" --from "$build" --out "$work/dist" "$@"; }

release --sign "$work/signer.pfx" >"$work/output" 2>&1 || fail "signing failed: $(cat "$work/output")"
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

# One flipped byte in the code.
cp "$signed" "$work/tampered.exe"
printf '\x55' | dd of="$work/tampered.exe" bs=1 seek=1040 conv=notrunc status=none
osslsigncode verify -CAfile "$work/signer.pem" -in "$work/tampered.exe" >/dev/null 2>&1 &&
    fail "a tampered exe still verifies"

# An empty password is a password too.
PLAYERCMD_SIGN_PASSWORD='' openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" \
    -out "$work/open.pfx" -passout env:PLAYERCMD_SIGN_PASSWORD
PLAYERCMD_SIGN_PASSWORD='' release --sign "$work/open.pfx" >"$work/output" 2>&1 ||
    fail "signing with an empty password failed: $(cat "$work/output")"

# Bad keys: one line, a non-zero exit, and the dist/ of before left alone.
expect_refused() { # WHAT EXPECTED_WORDS ARGUMENTS...
    local what=$1 words=$2
    shift 2
    local before
    before=$(cd "$work/dist" && find . -type f -exec sha256sum {} + | sort)
    if release "$@" >"$work/output" 2>&1; then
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

# The password was given to no program as an argument and shows up nowhere.
if grep -rqF -- "$password" "$work/calls" "$work/output" "$work/dist"; then
    fail "the password appears on a command line, in the output or in dist/"
fi
grep -q '^osslsigncode sign' "$work/calls" || fail "osslsigncode was never called, so the check above proves nothing"

[ "$failed" -eq 0 ] && echo "signed, verified, tamper-evident, strippable to the unsigned build; bad keys refused"
exit "$failed"
