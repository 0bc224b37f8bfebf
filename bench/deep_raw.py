#!/usr/bin/env python3
"""Deep scan of a raw image against `cat`, paired and interleaved, with instruction counts.

The image is made like the benchmark corpus's raw.img (bench/make_corpus.py): real files made by
ImageMagick, ffmpeg, zip, 7z, gzip and the PDF writer, laid at sector boundaries between random
filler, the pool used again until the image is full. Ours: bench_recovery's deep scan of it
(page cache warm). The yardstick: `cat IMAGE > /dev/null`. The runs go in turn (ours, cat, then
cat, ours, ...), each run's wall and processor time taken from the finished child, and the median
of the pair-by-pair ratios is printed with the 1-minute load before and after each pair; with
--base, a second build's deep scan runs in the same turns. The aim: at most 1.05 x cat on a quiet
machine, and under load no worse than the slowdown cat itself shows (compare the figures of a
quiet and a loaded run).

Since the machine is noisy, --callgrind also counts with callgrind the instructions of one deep
scan of a smaller image made from the same pool: the whole process and the sweeping thread's
(RunSweep with everything it calls), for the build and for --base.

usage: bench/deep_raw.py BUILD_DIR [--base BUILD_DIR] [--size 2G] [--pool 200M] [--pairs 11]
                         [--callgrind 256M] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402  (its encoders, pool and raw-image layout)


def make_image(work, size, pool_bytes, name, seed):
    """The raw image `name` of `size` bytes in `work`, from a pool of about `pool_bytes` of
    encoded files (both kept for the next run while their sizes stay the same)."""
    image = os.path.join(work, name)
    stamp = image + ".made"
    want = "size=%d pool=%d seed=%d\n" % (size, pool_bytes, seed)
    if os.path.exists(stamp) and open(stamp).read() == want:
        return image
    files = make_corpus.make_pool(work, pool_bytes, os.cpu_count() or 4)
    info = {f[0]: (os.path.getsize(f[0]), make_corpus.sha256(f[0])) for f in files}
    make_corpus.make_raw(image, size, [f[0] for f in files], info, seed)
    with open(stamp, "w") as f:
        f.write(want)
    return image


def timed(cmd, prepare, stdout=subprocess.DEVNULL):
    prepare()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return wall, usage.ru_utime, usage.ru_stime


def instructions(bench, image, work):
    """callgrind's instructions of one deep scan: the whole process's and the sweeping thread's."""
    out = os.path.join(work, "callgrind.out")
    home = os.path.join(work, "callgrind-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "-q", bench,
                    "--image", image, "--mode", "deep", "--data-home", home],
                   check=True, stdout=subprocess.DEVNULL)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                          check=True, capture_output=True, text=True).stdout
    total = sweep = 0
    for line in text.splitlines():
        parts = line.split()
        if not parts or not parts[0][0].isdigit():
            continue
        count = int(parts[0].replace(",", ""))
        if "PROGRAM TOTALS" in line:
            total = count
        elif "CProfessionalRecovery::RunSweep(" in line and sweep == 0:
            sweep = count
    os.unlink(out)
    shutil.rmtree(home, ignore_errors=True)
    return total, sweep


def ratios(figures, peer):
    return {name: [a / b for a, b in zip(runs, figures[peer])] for name, runs in figures.items()
            if name != peer}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--base", help="a second build timed in the same turns")
    ap.add_argument("--size", default="2G")
    ap.add_argument("--pool", default="200M")
    ap.add_argument("--pairs", type=int, default=11)
    ap.add_argument("--callgrind", default="", help="size of the image counted with callgrind")
    ap.add_argument("--work")
    args = ap.parse_args()
    builds = {"ours": args.build}
    if args.base:
        builds["base"] = args.base
    benches = {k: os.path.abspath(os.path.join(v, "bench", "bench_recovery")) for k, v in builds.items()}
    for b in benches.values():
        if not os.access(b, os.X_OK):
            sys.exit("no %s" % b)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="corv-deep-raw-"))
    os.makedirs(work, exist_ok=True)
    size = make_corpus.parse_size(args.size)
    pool = make_corpus.parse_size(args.pool)
    image = make_image(work, size, pool, "raw.img", 11)
    home = os.path.join(work, "home")

    def fresh_home():
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)

    commands = {k: [b, "--image", image, "--mode", "deep", "--data-home", home] for k, b in benches.items()}
    commands["cat"] = ["cat", image]
    prepares = {k: fresh_home for k in benches}
    prepares["cat"] = lambda: None
    order = list(commands)
    for name in order:  # warm the page cache and the programs
        timed(commands[name], prepares[name])
    wall = {k: [] for k in order}
    cpu = {k: [] for k in order}
    user = {k: [] for k in order}
    system = {k: [] for k in order}
    loads = []
    for pair in range(args.pairs):
        before = os.getloadavg()[0]
        turn = order if pair % 2 == 0 else list(reversed(order))
        for name in turn:
            w, u, k = timed(commands[name], prepares[name])
            wall[name].append(w)
            cpu[name].append(u + k)
            user[name].append(u)
            system[name].append(k)
        loads.append((before, os.getloadavg()[0]))
    print("image=%s MiB=%d pairs=%d load_before=%.1f load_after=%.1f load_min=%.1f load_max=%.1f" %
          (os.path.basename(image), size >> 20, args.pairs, loads[0][0], loads[-1][1],
           min(min(l) for l in loads), max(max(l) for l in loads)))
    print("cat wall median=%.3fs (%.0f MiB/s)" % (statistics.median(wall["cat"]),
                                                  (size >> 20) / statistics.median(wall["cat"])))
    for name, r in ratios(wall, "cat").items():
        print("%s/cat wall median=%.3f min=%.3f max=%.3f (its median %.3fs)" %
              (name, statistics.median(r), min(r), max(r), statistics.median(wall[name])))
    for name, r in ratios(cpu, "cat").items():
        print("%s/cat cpu median=%.3f" % (name, statistics.median(r)))
    # User time is mostly the sweeping thread's tests; system time mostly the readers' copies.
    for name in order:
        print("%s user median=%.3fs sys median=%.3fs" %
              (name, statistics.median(user[name]), statistics.median(system[name])))
    if "base" in wall:
        r = [a / b for a, b in zip(wall["ours"], wall["base"])]
        print("ours/base wall median=%.3f min=%.3f max=%.3f" % (statistics.median(r), min(r), max(r)))
    for i, (a, b) in enumerate(loads):
        print("pair %d load %.1f -> %.1f ours/cat %.3f" % (i, a, b, wall["ours"][i] / wall["cat"][i]))

    if args.callgrind:
        small = make_image(work, make_corpus.parse_size(args.callgrind), pool, "raw_callgrind.img", 11)
        counts = {k: instructions(b, small, work) for k, b in benches.items()}
        for name, (total, sweep) in counts.items():
            print("%s instructions (%s): total=%d sweeping_thread=%d" %
                  (name, args.callgrind, total, sweep))
        if "base" in counts:
            (bt, bs), (nt, ns) = counts["base"], counts["ours"]
            print("change: total %+.1f%%, sweeping thread %+.1f%%" %
                  ((nt - bt) * 100 / bt, (ns - bs) * 100 / bs))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
