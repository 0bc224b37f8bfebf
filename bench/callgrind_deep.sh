#!/usr/bin/env bash
# The instructions (callgrind's Ir) of one deep scan by bench_recovery, for two builds on the
# same images, and how much the second differs from the first:
#   bench/callgrind_deep.sh BASE_BUILD NEW_BUILD IMAGE...
# e.g. bench/callgrind_deep.sh /path/to/base/build build bench/work/raw.img bench/work/ntfs.img
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BASE_BUILD NEW_BUILD IMAGE..." >&2; exit 2; }
base=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
instructions() {  # BUILD IMAGE -> Ir of its deep scan
  local out="$work/callgrind.out" home="$work/home"
  rm -rf "$home" && mkdir -p "$home"
  valgrind --tool=callgrind --callgrind-out-file="$out" -q \
    "$1/bench/bench_recovery" --image "$2" --mode deep --data-home "$home" >/dev/null
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}
printf '%-40s %16s %16s %8s\n' image base new change
for image in "$@"; do
  a=$(instructions "$base" "$image")
  b=$(instructions "$new" "$image")
  printf '%-40s %16s %16s %7.2f%%\n' "$(basename "$image")" "$a" "$b" \
    "$(echo "($b - $a) * 100 / $a" | bc -l)"
done
