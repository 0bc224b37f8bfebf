#!/usr/bin/env bash
# Builds the engine and the bench driver (Release, build-bench/), installs the peers and encoders
# the benchmarks need, makes the corpus and runs every tool on it; the table is printed and
# written to bench/results/<date>.md. Arguments go to run_benchmarks.py, e.g.
#   bench/run.sh --size 512M --runs 3
# (defaults: --size 2G --raw-size 1G --many-files 100000 --growth 256M,2G --runs 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The build's packages, the tests' (the fixture tools) and the benchmark's (peers and encoders).
./scripts/install-deps.sh bench
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build-bench "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DCORV_TESTS=ON -DCORV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_recovery bench_store ntfs_populate
exec python3 bench/run_benchmarks.py --build build-bench --skip-install "$@"
