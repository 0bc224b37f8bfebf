#!/usr/bin/env bash
# The long fuzz run: every built target for SECONDS (default 120) from its committed corpus,
# several targets at once (JOBS, default: the number of processors). What a run finds that adds
# coverage is merged back into fuzz/corpus/<name>/ (libFuzzer -merge=1 keeps only inputs that
# add coverage, so the corpus stays small), and fuzz/results.md gets the summary.
# Usage: fuzz-long.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-120}"
jobs="${JOBS:-$(nproc)}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$build/fuzz-long"
rm -rf "$out"
mkdir -p "$out"

run_target() {  # BINARY
  local bin=$1 name work seeds
  name="$(basename "$bin" _fuzz)"
  work="$out/$name"
  seeds="$root/fuzz/corpus/$name"
  mkdir -p "$work/grown" "$seeds"
  ls -1 "$seeds" | wc -l >"$work/before"
  local status=0
  "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/grown" "$seeds" >"$work/log.txt" 2>&1 || status=$?
  echo "$status" >"$work/status"
  "$bin" -merge=1 -max_len=65536 "$seeds" "$work/grown" >"$work/merge.txt" 2>&1 || true
  ls -1 "$seeds" | wc -l >"$work/after"
}

pids=()
for bin in "$build"/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  echo "fuzz-long: $(basename "$bin") for ${seconds}s"
  run_target "$bin" &
  pids+=($!)
done
wait

failed=0
{
  echo "# Long fuzz run"
  echo
  echo "$(date -u +%Y-%m-%d), ${seconds} s per target (\`scripts/fuzz-long.sh BUILD_DIR $seconds\`)."
  echo
  echo "| target | runs | coverage | corpus before | corpus after | result |"
  echo "|---|---|---|---|---|---|"
  for work in "$out"/*/; do
    name="$(basename "$work")"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -1)"
    cov="$(grep -o 'cov: [0-9]*' "$work/log.txt" | tail -1 | cut -d' ' -f2)"
    result="passed"
    if [ "$(cat "$work/status")" != 0 ]; then
      result="FAILED: $(grep -m1 -o 'ERROR: [^(]*\|deadly signal\|timeout' "$work/log.txt" || echo "exit $(cat "$work/status")")"
      failed=1
    fi
    echo "| $name | ${runs:-?} | ${cov:-?} | $(cat "$work/before") | $(cat "$work/after") | $result |"
  done
} >"$root/fuzz/results.md"
cat "$root/fuzz/results.md"
exit $failed
