#!/usr/bin/env bash
# Builds the engine and the bench driver (Release, build-bench/), installs the peers and encoders
# the benchmarks need, makes the corpus and runs every tool on it; the table is printed and
# written to bench/results/<date>.md. Arguments go to run_benchmarks.py, e.g.
#   bench/run.sh --size 512M --runs 3
# (defaults: --size 2G --raw-size 1G --many-files 100000 --growth 256M,2G --runs 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# The build's own packages, then the benchmark's (peers and encoders).
./scripts/install-deps.sh
mapfile -t wanted < <(grep -v '^\s*#' bench/packages.txt | sed 's/\s*$//' | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build-bench "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DCORV_TESTS=ON -DCORV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_recovery bench_store ntfs_populate
exec python3 bench/run_benchmarks.py --build build-bench --skip-install "$@"
