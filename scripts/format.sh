#!/usr/bin/env bash
# Formats the tree's C++ sources by .clang-format; with --check, changes
# nothing and lists the files that differ (non-zero if any). One formatter
# version for everyone: another version formats some constructs otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != --check ]; }; then
  echo "format.sh: unknown argument '$1'" >&2
  echo "usage: format.sh [--check]" >&2
  exit 2
fi
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "$formatter is needed (scripts/install-deps.sh installs it)"; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:testdata/*')
if [ "${1:-}" = "--check" ]; then
  # One run over every file; each difference names its file first.
  mapfile -t differ < <("$formatter" --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*clang-format-violations.*/\1/p' | sort -u)
  if [ ${#differ[@]} -gt 0 ]; then
    echo "${#differ[@]} files are not formatted as .clang-format says (bash scripts/format.sh mends them):"
    printf '  %s\n' "${differ[@]}"
    exit 1
  fi
  exit 0
fi
"$formatter" -i "${files[@]}"
