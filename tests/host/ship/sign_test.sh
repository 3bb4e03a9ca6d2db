#!/usr/bin/env bash
# A packed executable can be Authenticode-signed: the attached data lies in
# the image (its .quelta section), so the signature covers it. Signed with a
# throwaway self-signed certificate, osslsigncode accepts the signature, a
# changed byte of the attached data breaks it, and the signed executable
# lists and runs exactly as the unsigned one.
#   sign_test.sh SOURCE_ROOT FIXTURES
root=$1 fixtures=$2
. "$(dirname "$0")/lib.sh"
pack="$root/out/bin/quelta-pack"

step "pack and sign"
"$pack" -q "$fixtures/app" -o "$work/app.exe" --product SignedApp
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quelta test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Quelta signing test" \
  -in "$work/app.exe" -out "$work/signed.exe" >/dev/null

step "the signature verifies with the certificate as CA"
verify=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" 2>&1) || fail "verify refused:
$verify"
expect_contains "verification" "$verify" "Signature verification: ok"
expect_contains "verification" "$verify" "Subject: /CN=Quelta test signer"

step "a changed byte of the attached data breaks the signature"
cp "$work/signed.exe" "$work/tampered.exe"
flip_byte "$work/tampered.exe" $(( $(section_offset "$work/signed.exe" .quelta) + 20 ))
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >"$work/tampered.log" 2>&1; then
  fail "a signature that does not cover the attached data"
fi
expect_contains "verification of the changed executable" "$(cat "$work/tampered.log")" "MISMATCH"

step "signing leaves the attached data alone"
expect_eq "listing of the signed executable" "$("$pack" --list "$work/app.exe")" "$("$pack" --list "$work/signed.exe")"

step "the signed executable runs as the unsigned one"
run_app "$work/app.exe"
unsigned_report=$run_report unsigned_out=$run_out unsigned_status=$run_status
run_app "$work/signed.exe"
expect_eq "report of the unsigned executable" "$expected_app_report" "$unsigned_report"
expect_eq "output of the unsigned executable" "" "$unsigned_out"
expect_eq "exit status of the unsigned executable" "$expected_app_status" "$unsigned_status"
expect_eq "report of the signed executable" "$unsigned_report" "$run_report"
expect_eq "output of the signed executable" "$unsigned_out" "$run_out"
expect_eq "exit status of the signed executable" "$unsigned_status" "$run_status"
echo "sign test passed"
