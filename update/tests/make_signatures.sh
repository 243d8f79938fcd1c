#!/usr/bin/env bash
# Makes throw-away minisign keys and signatures for the update tests in $1.
# Secret keys live only there, for the length of a test run.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"
minisign -G -W -p a.pub -s a.key >/dev/null
minisign -G -W -p b.pub -s b.key >/dev/null
head -c 100000 /dev/urandom >payload.bin
: >empty.bin
sign() {  # sign <key> <file> <signature> <trusted comment> [minisign options]
  local key=$1 file=$2 sig=$3 comment=$4
  shift 4
  minisign -S -s "$key" -m "$file" -x "$sig" -t "$comment" "$@" >/dev/null
}
sign a.key payload.bin prehashed.minisig $'timestamp:1700000000\tversion:0.9.0'
sign a.key payload.bin legacy.minisig $'timestamp:1700000000\tversion:0.9.0' -l
sign a.key payload.bin noversion.minisig $'timestamp:1700000000\tfile:payload.bin'
sign a.key payload.bin vversion.minisig $'version:v0.9.0+build.7'
sign b.key payload.bin otherkey.minisig $'timestamp:1700000000\tversion:0.9.0'
sign a.key empty.bin empty.minisig 'version:0.9.0'
rm -f a.key b.key
