#!/bin/bash
# Authenticode signatures of `vela-pack sign`, checked by `osslsigncode verify` against a
# throw-away self-signed certificate made here:
#  1. a Windows program built here and its MSI are signed (the program in place, the MSI to
#     -o) and verify; a changed byte makes the program's signature fail;
#  2. a key with a password is used through --pass-file; --pass is refused (other users see the
#     command line);
#  3. what is neither a Windows program nor an MSI, a key that does not match the certificate,
#     and a missing key are refused, leaving the input as it was and no partial file.
# Nothing outside this test's temporary folder is touched; no root needed.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
name=$(basename "$0" .sh)
log() { echo "[$name] $*" >&2; }
tmp=""
fail() {
  log "FAIL: $*"
  for f in "$tmp"/*.log; do [[ -s "$f" ]] && { log "--- $f"; tail -n 20 "$f" >&2; }; done
  exit 1
}
for tool in osslsigncode openssl x86_64-w64-mingw32-gcc; do
  command -v "$tool" >/dev/null || {
    echo "skipped: $tool missing (scripts/install-deps.sh)"
    exit 77
  }
done
pack="$build/vela-pack"
[[ -x "$pack" ]] || fail "build vela-pack first"
tmp=$(mktemp -d /tmp/vela-sign-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# A self-signed code-signing certificate, its key, and a second key that does not match it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Shop Test Signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" >openssl.log 2>&1 ||
  fail "openssl could not make a certificate"
chmod 600 key.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem >>openssl.log 2>&1
echo 'correct horse battery' >pass.txt
chmod 600 pass.txt
openssl pkey -in key.pem -aes256 -passout file:pass.txt -out key-protected.pem >>openssl.log 2>&1
chmod 600 key-protected.pem
verify() { osslsigncode verify -in "$1" -CAfile cert.pem >"verify-$(basename "$1").log" 2>&1; }

printf 'int main(void) { return 0; }\n' >program.c
x86_64-w64-mingw32-gcc -s -o Shop.exe program.c || fail "cannot build a Windows program"
cp Shop.exe unsigned.exe
! verify Shop.exe || fail "an unsigned program verified"

# --- 1. The program in place, the MSI to -o -------------------------------------------------
out=$("$pack" sign Shop.exe --key key.pem --cert cert.pem --description "Shop" --url https://example.org/shop \
  2>sign.log) || fail "sign of the program failed"
[[ "$out" == Shop.exe ]] || fail "sign printed '$out'"
verify Shop.exe || fail "the signed program does not verify: $(cat verify-Shop.exe.log)"
grep -q "Shop Test Signer" verify-Shop.exe.log || fail "the signer is not named: $(cat verify-Shop.exe.log)"
[[ -x Shop.exe ]] || fail "the signed program lost its mode"
cp Shop.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=1024 conv=notrunc status=none
! verify tampered.exe || fail "a changed program still verified"
if command -v wixl >/dev/null; then
  msi=$(DEBFULLNAME="Ann Author" DEBEMAIL=ann@example.org "$pack" bundle Shop.exe --format msi --version 1.0 \
    -o dist 2>bundle.log) || fail "bundle: $(cat bundle.log)"
  signed_msi=$("$pack" sign "$msi" --key key.pem --cert cert.pem -o signed.msi 2>sign-msi.log) ||
    fail "sign of the MSI failed"
  [[ "$signed_msi" == signed.msi ]] || fail "sign printed '$signed_msi'"
  verify signed.msi || fail "the signed MSI does not verify: $(cat verify-signed.msi.log)"
  ! verify "$msi" || fail "-o changed the input MSI"
else
  log "no wixl: the MSI is not signed here"
fi

# --- 2. A key with a password ------------------------------------------------------------------
cp unsigned.exe Protected.exe
"$pack" sign Protected.exe --key key-protected.pem --cert cert.pem --pass-file pass.txt 2>sign-protected.log >/dev/null ||
  fail "sign with --pass-file failed"
verify Protected.exe || fail "the program signed with a protected key does not verify"
if "$pack" sign Protected.exe --key key-protected.pem --cert cert.pem --pass 'correct horse' 2>pass.log; then
  fail "--pass was taken"
fi
grep -q -- "--pass-file" pass.log || fail "--pass refused without pointing at --pass-file"

# --- 3. Refusals leave the input as it was -----------------------------------------------------
cp unsigned.exe Refused.exe
for row in "ELF:$pack:--key key.pem --cert cert.pem:Linux (ELF) program" \
  "text:program.c:--key key.pem --cert cert.pem:not a Windows program" \
  "mismatch:Refused.exe:--key other.pem --cert cert.pem:could not sign" \
  "no key:Refused.exe:--key missing.pem --cert cert.pem:cannot read the key"; do
  IFS=: read -r what file options expected <<<"$row"
  before=$(sha256sum "$file")
  # shellcheck disable=SC2086
  if "$pack" sign "$file" $options -o refused-out 2>refused.log; then
    fail "$what: signed"
  fi
  grep -q "$expected" refused.log || fail "$what: the error does not say '$expected': $(cat refused.log)"
  [[ "$(sha256sum "$file")" == "$before" ]] || fail "$what: the input changed"
  [[ ! -e refused-out && ! -e .refused-out.part ]] || fail "$what: a partial file is left"
done
log "ok"
