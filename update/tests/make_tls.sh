#!/usr/bin/env bash
# A throw-away certificate authority and a server certificate for the host
# name updates.skelvane.test, in $1. Trusted only by the tests that ask.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Skelvane test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=updates.skelvane.test" 2>/dev/null
printf 'subjectAltName=DNS:updates.skelvane.test,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext 2>/dev/null
rm -f ca.key server.csr ca.srl server.ext
