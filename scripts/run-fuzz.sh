#!/usr/bin/env bash
# Runs every built fuzz target for a fixed number of runs over its committed seed corpus.
# Usage: run-fuzz.sh BUILD_DIR RUNS [MAX_TOTAL_SECONDS_PER_TARGET]
set -euo pipefail
build="$1"
runs="$2"
limit="${3:-0}"
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
for bin in "$build"/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin" _fuzz)"
  seeds="$root/fuzz/corpus/$name"
  work="$build/fuzz-work/$name"
  mkdir -p "$work"
  args=(-runs="$runs" -max_len=65536 -rss_limit_mb=2048 -timeout=20 -print_final_stats=0)
  [ "$limit" != 0 ] && args+=(-max_total_time="$limit")
  echo "fuzz: $name ($runs runs)"
  if ! "$bin" "${args[@]}" -artifact_prefix="$work/" "$work" "$seeds" >"$work/log.txt" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 40 "$work/log.txt"; status=1
  fi
done
if [ $status -eq 0 ]; then echo "fuzz: all targets passed"; fi
exit $status
