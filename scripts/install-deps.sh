#!/usr/bin/env bash
# Installs the Debian packages of one purpose, idempotently (nothing to do when all are there):
#   run    the program's build: packages.txt and the lists in packages.d/ without a prefix
#   test   that, and the tests' lists (packages.d/test-*.txt)
#   bench  that, the tests' lists and the benchmarks' lists (packages.d/bench-*.txt)
# Without root and without a usable sudo it installs nothing and says what to run instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
purpose="${1:-run}"
lists=("$here/packages.txt")
for f in "$here"/packages.d/*.txt; do
  [ -e "$f" ] || continue
  name="$(basename "$f")"
  case "$name" in
    test-*) [ "$purpose" = test ] || [ "$purpose" = bench ] || continue ;;
    bench-*) [ "$purpose" = bench ] || continue ;;
  esac
  lists+=("$f")
done
case "$purpose" in run|test|bench) ;; *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;; esac
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | sed 's/\s*$//' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo="sudo"
  elif ! command -v sudo >/dev/null 2>&1 || [ ! -t 0 ]; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root. As root (or with sudo), run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  else
    sudo="sudo"  # asks for the password on the terminal
  fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
