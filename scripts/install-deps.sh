#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the fixtures need.
# Idempotent: does nothing when all of them are already installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# packages.txt holds the base list; each part of the program may add its own list in packages.d/.
mapfile -t wanted < <(cat "$here/packages.txt" "$here"/packages.d/*.txt 2>/dev/null |
  grep -v '^\s*#' | sed 's/\s*$//' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
