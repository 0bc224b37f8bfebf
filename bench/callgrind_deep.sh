#!/usr/bin/env bash
# The instructions (callgrind's Ir) of one deep scan by bench_recovery, for two builds on the
# same images, and how much the second differs from the first: the whole scan's (its threads
# make it vary by about 1% from run to run) and the deep NTFS part's share of the sweep (its
# OfferSector with what it calls: exact, the same on every run):
#   bench/callgrind_deep.sh BASE_BUILD NEW_BUILD IMAGE...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BASE_BUILD NEW_BUILD IMAGE..." >&2; exit 2; }
base=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
costs() {  # BUILD IMAGE -> "total ntfs_sweep"
  local out="$work/callgrind.out" home="$work/home"
  rm -rf "$home" && mkdir -p "$home"
  valgrind --tool=callgrind --callgrind-out-file="$out" -q \
    "$1/bench/bench_recovery" --image "$2" --mode deep --data-home "$home" >/dev/null
  local total sweep
  total=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
  sweep=$(callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
          awk '/professional_ntfs_sweep.cpp:CProfessionalNtfsRecovery::OfferSector/ && !n {
                 gsub(",", "", $1); print $1; n = 1 }')
  echo "$total ${sweep:-0}"
}
change() { echo "scale=2; ($2 - $1) * 100 / $1" | bc -l; }
printf '%-24s %14s %14s %8s %12s %12s %13s\n' image base new change \
  "base ntfs" "new ntfs" "ntfs/total"
for image in "$@"; do
  read -r a sa < <(costs "$base" "$image")
  read -r b sb < <(costs "$new" "$image")
  printf '%-24s %14s %14s %7s%% %12s %12s %12s%%\n' "$(basename "$image")" "$a" "$b" \
    "$(change "$a" "$b")" "$sa" "$sb" "$(echo "scale=2; ($sb - $sa) * 100 / $a" | bc -l)"
done
