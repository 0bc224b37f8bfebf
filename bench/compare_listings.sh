#!/usr/bin/env bash
# Lists each image with the bench_recovery of two builds (quick and deep scan, every type) and says
# whether the listings are byte for byte the same: a change that must leave the listings of
# normal images alone is checked with the build before it and the build after it.
#
# usage: bench/compare_listings.sh OLD_BUILD_DIR NEW_BUILD_DIR IMAGE...   (exit 1 on a difference)
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,6p' "$0"; exit 2; }
old=$1 new=$2
shift 2
work=$(mktemp -d "$PWD/compare_listings.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for image in "$@"; do
  for mode in quick deep; do
    for side in old new; do
      build=${!side}
      rm -f "$work/$side.tsv"
      "$build/bench/bench_recovery" --image "$image" --mode "$mode" --list "$work/$side.tsv" \
        --data-home "$work/home-$side" >"$work/$side.out" 2>&1 || true
      rm -rf "$work/home-$side"
    done
    name="$mode $(basename "$image")"
    if [ ! -e "$work/old.tsv" ] && [ ! -e "$work/new.tsv" ]; then
      echo "same       $name (no engine in either build)"
    elif [ -e "$work/old.tsv" ] && [ -e "$work/new.tsv" ] && cmp -s "$work/old.tsv" "$work/new.tsv"; then
      echo "same       $name ($(wc -l <"$work/new.tsv") files)"
    else
      echo "DIFFERENT  $name"
      diff "$work/old.tsv" "$work/new.tsv" 2>&1 | head -20 || true
      status=1
    fi
  done
done
exit $status
