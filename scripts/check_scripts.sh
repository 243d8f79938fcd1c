#!/usr/bin/env bash
# The scripts on bad use: each wrong or missing argument ends with status 2
# and a usage line before anything is installed, built or run; the Linux
# road installs no other road's packages; a tree configured with changed
# build settings says so on a plain configure. Prints each breach; non-zero
# if any.
#   check_scripts.sh [WORK_FOLDER]   (a configure-only tree goes there)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=${1:-$(mktemp -d /tmp/skelvane-scripts.XXXXXX)}
mkdir -p "$work"
breaches=0
breach() { echo "BREACH: $*"; breaches=$((breaches + 1)); }

# usage_case "COMMAND...": status 2, a usage line on standard error.
usage_case() {
  local err status
  err=$(bash -c "$1" 2>&1 >/dev/null </dev/null)
  status=$?
  if [ "$status" -ne 2 ] || ! grep -q '^usage: ' <<<"$err"; then
    breach "$1: status $status, standard error: ${err:-nothing}"
  fi
}
for case in \
  "bash scripts/build.sh" \
  "bash scripts/build.sh window" \
  "bash scripts/build.sh linux --fresh" \
  "bash scripts/release.sh" \
  "bash scripts/release.sh win" \
  "bash scripts/release.sh linux --symbol" \
  "bash scripts/run.sh /no/such/page.html" \
  "bash scripts/run.sh ftp://localhost:3000/" \
  "bash scripts/run.sh a b" \
  "bash scripts/test.sh --fast" \
  "bash scripts/install-deps.sh lnux" \
  "bash scripts/wine-ctest.sh" \
  "bash scripts/wine-ctest.sh /" \
  "bash scripts/format.sh --fix" \
  "python3 scripts/serve_site.py" \
  "python3 scripts/serve_site.py examples/site port" \
  "python3 scripts/test_summary.py Linux" \
  "python3 scripts/check_layers.py /no/such/tree"; do
  usage_case "$case"
done

# run.sh's road is the Linux client and a virtual display, nothing more.
run_road=$(bash scripts/install-deps.sh --print run)
others=$(grep -E '^(wine|wine64|chromium|clang|.*mingw.*|libclang.*)' <<<"$run_road")
[ -z "$others" ] || breach "run.sh's road installs other roads' packages: $(tr '\n' ' ' <<<"$others")"
for p in $(bash scripts/install-deps.sh --print linux); do
  grep -qx "$p" <<<"$run_road" || breach "run.sh's road lacks the Linux build's $p"
done

# A changed setting is named on a later plain configure, and not once it is
# back to its default.
tree=$work/settings
if ! SKELVANE_BUILD_DIR=$tree SKELVANE_CONFIGURE_ONLY=1 bash scripts/build.sh linux -DSKELVANE_TESTS=OFF \
    -DSKELVANE_PRODUCT_NAME=Starfall >"$work/first.log" 2>&1; then
  breach "the configure with a changed setting failed: $(cat "$work/first.log")"
fi
SKELVANE_BUILD_DIR=$tree SKELVANE_CONFIGURE_ONLY=1 bash scripts/build.sh linux >"$work/plain.log" 2>&1
grep -q 'SKELVANE_PRODUCT_NAME=Starfall' "$work/plain.log" ||
  breach "a plain configure of a tree built as Starfall did not say so: $(cat "$work/plain.log")"
SKELVANE_BUILD_DIR=$tree SKELVANE_CONFIGURE_ONLY=1 bash scripts/build.sh linux -DSKELVANE_PRODUCT_NAME=Skelvane \
  >"$work/back.log" 2>&1
SKELVANE_BUILD_DIR=$tree SKELVANE_CONFIGURE_ONLY=1 bash scripts/build.sh linux >>"$work/back.log" 2>&1
! grep -q 'note:' "$work/back.log" || breach "a tree back at the defaults still says: $(cat "$work/back.log")"

echo "scripts: $breaches breaches"
[ "$breaches" -eq 0 ]
