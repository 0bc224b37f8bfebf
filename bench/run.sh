#!/usr/bin/env bash
# Builds the engine and the bench driver (Release, build-bench/), installs the peers and encoders
# the benchmarks need, makes the corpus and runs every tool on it; the table is printed and
# written to bench/results/<date>.md. Arguments go to run_benchmarks.py, e.g.
#   bench/run.sh --size 512M --runs 3
# (defaults: --size 2G --raw-size 1G --many-files 100000 --growth 256M,2G --runs 3 --pairs 11).
# The build comes first and is done before the corpus is read into the page cache.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The build's packages, the tests' (the fixture tools) and the benchmark's (peers and encoders).
./scripts/install-deps.sh bench
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build-bench "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DCORV_TESTS=ON -DCORV_BENCH=ON >/dev/null
# A compile job of the windows' code takes up to about 1.5 GiB: at most one per 2 GiB available
# and half the cores, so that the build neither swaps nor evicts a corpus already cached, and
# leaves the machine to others (BENCH_JOBS overrides).
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
jobs=$(( avail_kib / (2 * 1024 * 1024) ))
half=$(( ($(nproc) + 1) / 2 ))
[ "$jobs" -gt "$half" ] && jobs=$half
[ "$jobs" -lt 1 ] && jobs=1
jobs="${BENCH_JOBS:-$jobs}"
echo "building with -j$jobs"
cmake --build build-bench -j"$jobs" --target bench_recovery bench_store ntfs_populate \
  bench_results_model bench_controls bench_preview
exec python3 bench/run_benchmarks.py --build build-bench --skip-install "$@"
