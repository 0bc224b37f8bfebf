#!/usr/bin/env bash
# Developer tool, not part of CI: applies one-line mutations, one at a time, to a scratch copy of
# the tree, builds it, runs the tests and reports every mutation that no test catches.
#
# Usage: scripts/mutate.sh [LIST] [--keep]
#   LIST  mutation list (default scripts/mutations.txt). One mutation per line, fields separated
#         by " ||| ": file ||| text found exactly once in it ||| replacement ||| ctest -R regex
#         (the regex is optional; without it the whole suite runs). Lines starting with # and
#         blank lines are skipped.
# Exit status: 0 when every mutation was caught, 1 when one survived, 2 on a broken list or a
# tree that does not build or pass unmutated.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list="${1:-$here/scripts/mutations.txt}"
jobs="${JOBS:-8}"
scratch="$(mktemp -d /tmp/corv-mutate.XXXXXX)"
keep=0
[ "${2:-}" = "--keep" ] && keep=1
cleanup() { [ "$keep" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

echo "Scratch copy: $scratch"
# Tracked and new files of the working tree, without build trees.
(cd "$here" && git ls-files -co --exclude-standard -z) |
  (cd "$here" && tar --null -T - -cf -) | (cd "$scratch" && tar -xf -)
tree="$scratch"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_BENCH=OFF \
  >"$scratch/configure.log" 2>&1 || { echo "configure failed: $scratch/configure.log"; keep=1; exit 2; }

run_tests() {  # $1: ctest regex or empty
  if ! cmake --build "$tree/build" -j"$jobs" >"$scratch/build.log" 2>&1; then return 2; fi
  if [ -n "$1" ]; then
    ctest --test-dir "$tree/build" -j"$jobs" -R "$1" >"$scratch/test.log" 2>&1 || return 1
  else
    ctest --test-dir "$tree/build" -j"$jobs" >"$scratch/test.log" 2>&1 || return 1
  fi
  return 0
}

if ! run_tests "" </dev/null; then
  echo "The unmutated tree fails to build or pass: $scratch"
  keep=1
  exit 2
fi

survivors=0
total=0
while IFS= read -r line || [ -n "$line" ]; do
  [[ -z "${line// }" || "$line" == \#* ]] && continue
  total=$((total + 1))
  # Applies the mutation (keeping the file as <file>.orig) and prints the file and the regex.
  if ! applied="$(python3 - "$tree" "$line" <<'PY'
import sys
tree, line = sys.argv[1], sys.argv[2]
parts = line.split(" ||| ")
if len(parts) < 3:
    sys.exit("bad line: " + line)
path, old, new = parts[0], parts[1], parts[2]
regex = parts[3] if len(parts) > 3 else ""
text = open(f"{tree}/{path}", encoding="utf-8").read()
if text.count(old) != 1:
    sys.exit(f"{path}: the text occurs {text.count(old)} times: {old}")
open(f"{tree}/{path}.orig", "w", encoding="utf-8").write(text)
open(f"{tree}/{path}", "w", encoding="utf-8").write(text.replace(old, new))
print(path)
print(regex)
PY
)"; then
    echo "BROKEN LIST: $line"
    exit 2
  fi
  file="$(sed -n 1p <<<"$applied")"
  regex="$(sed -n 2p <<<"$applied")"
  set +e
  # Nothing in the loop may read its standard input: that is the list itself.
  run_tests "$regex" </dev/null
  status=$?
  set -e
  mv "$tree/$file.orig" "$tree/$file"
  # The restored file is older than the object built from the mutation: without a new time
  # the next build would keep the mutated object and every later verdict would be wrong.
  touch "$tree/$file"
  case $status in
    0) survivors=$((survivors + 1)); echo "SURVIVED: $line" ;;
    1) echo "caught:   $file" ;;
    2) echo "no build: $line (not counted as caught)"; survivors=$((survivors + 1)) ;;
  esac
done <"$list"

echo "$total mutations, $survivors not caught."
[ "$survivors" -eq 0 ]
