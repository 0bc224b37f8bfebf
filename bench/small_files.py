#!/usr/bin/env python3
"""Recovery of many small files against mcopy, paired and interleaved.

A FAT32 image holds 10,000 files of 2-4 KiB in 20 folders (made with mkfs.fat and mcopy); a copy
of it has every file deleted (mdel). Ours: bench_recovery's quick scan of the copy, every deleted
file recovered. The yardstick: mcopy copying the live files out of the first image. The two run
in turn (ours, mcopy, ours, ...), each run's processor and wall time taken from the finished
child, and the median of the pair-by-pair ratios is printed with the load average before and
after. With strace on the machine, the system calls per recovered file of each side are counted
too (one extra run each).

usage: bench/small_files.py BUILD_DIR [--pairs 11] [--files 10000] [--work DIR]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_images(work, files):
    tree = os.path.join(work, "tree")
    rng = random.Random(7)
    folders = 20
    for d in range(folders):
        folder = os.path.join(tree, "d%02d" % d)
        os.makedirs(folder)
        for i in range(files // folders):
            with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
                f.write(rng.randbytes(rng.randint(2048, 4096)))
    live = os.path.join(work, "live.img")
    gone = os.path.join(work, "gone.img")
    subprocess.run(["truncate", "-s", "128M", live], check=True)
    subprocess.run(["mkfs.fat", "-F", "32", live], check=True, stdout=subprocess.DEVNULL)
    tops = [os.path.join(tree, t) for t in sorted(os.listdir(tree))]
    subprocess.run(["mcopy", "-s", "-Q", "-i", live, *tops, "::/"], check=True)
    shutil.copyfile(live, gone)
    for d in range(folders):
        subprocess.run(["mdel", "-i", gone, "::/d%02d/*" % d], check=True)
    return live, gone


def timed(cmd, prepare):
    prepare()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return usage.ru_utime + usage.ru_stime, wall


def syscalls(cmd, prepare):
    if shutil.which("strace") is None:
        return None
    prepare()
    out = tempfile.mktemp()
    subprocess.run(["strace", "-f", "-c", "-o", out, *cmd], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        lines = [l for l in f if l.strip().endswith("total")]
    os.unlink(out)
    return int(lines[-1].split()[3]) if lines else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--pairs", type=int, default=11)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--work")
    args = ap.parse_args()
    bench = os.path.abspath(os.path.join(args.build, "bench", "bench_recovery"))
    work = args.work or tempfile.mkdtemp(prefix="corv-small-files-")
    os.makedirs(work, exist_ok=True)
    live, gone = make_images(work, args.files)
    ours_out, home, peer_out = (os.path.join(work, n) for n in ("ours", "home", "peer"))

    def fresh(*folders):
        def prepare():
            for f in folders:
                shutil.rmtree(f, ignore_errors=True)
                os.makedirs(f)
        return prepare

    ours = [bench, "--image", gone, "--mode", "quick", "--recover", ours_out, "--data-home", home]
    peer = ["mcopy", "-s", "-Q", "-n", "-i", live, "::/*", peer_out + "/"]
    load_before = os.getloadavg()
    cpu, wall = [], []
    timed(ours, fresh(ours_out, home)), timed(peer, fresh(peer_out))  # warm the cache
    for _ in range(args.pairs):
        oc, ow = timed(ours, fresh(ours_out, home))
        pc, pw = timed(peer, fresh(peer_out))
        cpu.append(oc / pc)
        wall.append(ow / pw)
    load_after = os.getloadavg()
    print("files=%d pairs=%d load_before=%.1f load_after=%.1f" %
          (args.files, args.pairs, load_before[0], load_after[0]))
    print("ours/mcopy cpu median=%.3f min=%.3f max=%.3f" % (statistics.median(cpu), min(cpu), max(cpu)))
    print("ours/mcopy wall median=%.3f min=%.3f max=%.3f" % (statistics.median(wall), min(wall), max(wall)))
    a, b = syscalls(ours, fresh(ours_out, home)), syscalls(peer, fresh(peer_out))
    if a is not None and b is not None:
        print("system calls per file: ours %.2f, mcopy %.2f" % (a / args.files, b / args.files))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
