#!/usr/bin/env bash
# Makes short-lived TLS material for the loopback update server:
#   OUTDIR/ca.pem, ca.key          a test certificate authority
#   OUTDIR/server.pem, server.key  a server certificate for 127.0.0.1 and localhost
# Existing files are kept while they stay valid for another day; the material
# is regenerated as a whole otherwise. Never commit the output.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
days=30
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Concurrent callers for the same directory wait for each other.
exec 9>"$out/.make-test-ca.lock"
flock 9

valid() {
  local f
  for f in ca.pem ca.key server.pem server.key; do
    [ -s "$out/$f" ] || return 1
  done
  openssl x509 -in "$out/ca.pem" -noout -checkend 86400 >/dev/null 2>&1 &&
    openssl x509 -in "$out/server.pem" -noout -checkend 86400 >/dev/null 2>&1 &&
    openssl verify -CAfile "$out/ca.pem" "$out/server.pem" >/dev/null 2>&1
}

if valid; then
  exit 0
fi

work=$(mktemp -d "$out/.make-test-ca.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/ca.key" -out "$work/ca.pem" -days "$days" \
  -subj "/CN=Mirt test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/server.key" -out "$work/server.csr" \
  -subj "/CN=127.0.0.1" 2>/dev/null

cat >"$work/server.ext" <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid,issuer
EOF

openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days "$days" -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

chmod 644 "$work/ca.pem" "$work/server.pem"
for f in ca.key ca.pem server.key server.pem; do
  mv -f "$work/$f" "$out/$f"
done
