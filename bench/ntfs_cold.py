#!/usr/bin/env python3
"""The quick NTFS scan of many files against ntfsundelete, cold and warm, paired and interleaved.

The image is bench/make_corpus.py's ntfs_many.img (100,000 small files in folders of 500, a
quarter deleted, made with mkntfs and libntfs-3g), made here when --image is not given. Ours:
bench_recovery's quick scan, which lists the deleted files and checks each one's first sector
against its extension. The yardstick: `ntfsundelete -s`, which lists them without reading their
data. Cold: the image's pages are dropped from the cache before each run (posix_fadvise
DONTNEED; the whole cache too where the machine allows it); warm: the image is read through
once before. The two run in turn (ours, ntfsundelete, ours, ...), each run's wall and processor
time and what it made the disk read (/proc/PID/io read_bytes) taken from the finished child;
the median of the pair-by-pair wall ratios is printed with the load average before and after.
--old BUILD_DIR adds a second build of ours to the pairs (e.g. the commit before a change).

usage: bench/ntfs_cold.py BUILD_DIR [--old BUILD_DIR] [--pairs 11] [--image IMG] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from child_run import can_drop_caches, drop_caches, load, run_child, warm  # noqa: E402

MIB = 1 << 20


def make_image(build, work):
    import make_corpus  # noqa: E402  (its ntfs_many image)
    image = os.path.join(work, "ntfs_many.img")
    if not os.path.exists(image):
        stage = os.path.join(work, "stage")
        os.makedirs(stage, exist_ok=True)
        populate = os.path.join(build, "tests", "fixtures", "ntfs_populate")
        make_corpus.make_many(image + ".part", 100000, work, populate, os.cpu_count() or 4, stage)
        os.rename(image + ".part", image)
    return image


def dropper(image, cold):
    whole = cold and can_drop_caches()

    def prepare():
        if not cold:
            warm(image)
        elif whole:
            drop_caches()
        else:
            fd = os.open(image, os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
    return prepare


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--old")
    ap.add_argument("--pairs", type=int, default=11)
    ap.add_argument("--image")
    ap.add_argument("--work")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="ntfs_cold.")
    os.makedirs(work, exist_ok=True)
    image = os.path.abspath(args.image) if args.image else make_image(os.path.abspath(args.build), work)
    home = os.path.join(work, "home")
    tools = [("ours", [os.path.join(args.build, "bench", "bench_recovery"), "--image", image, "--mode", "quick",
                       "--data-home", home])]
    if args.old:
        tools.append(("old", [os.path.join(args.old, "bench", "bench_recovery")] + tools[0][1][1:]))
    tools.append(("ntfsundelete", ["ntfsundelete", "-s", "-f", image]))
    print("image %s (%d MiB), %d pairs, load %.1f" % (image, os.path.getsize(image) // MIB, args.pairs, load()))
    for state in ("cold", "warm"):
        prepare = dropper(image, state == "cold")
        runs = {name: [] for name, _ in tools}
        before = load()
        for _ in range(args.pairs):
            for name, cmd in tools:
                # Each scan's own data folder, so that the saved scans of the runs do not pile up.
                shutil.rmtree(home, ignore_errors=True)
                prepare()
                r = run_child(cmd)
                if r.rc != 0:
                    sys.exit("failed: %s" % " ".join(cmd))
                runs[name].append(r)
        after = load()
        shutil.rmtree(home, ignore_errors=True)
        peer = runs["ntfsundelete"]
        for name, _ in tools:
            rs = runs[name]
            ratio = statistics.median(a.wall / b.wall for a, b in zip(rs, peer))
            print("%s %-13s wall %.3f s  cpu %.3f s  read %.1f MiB  x ntfsundelete %.2f  (load %.1f -> %.1f)" %
                  (state, name, statistics.median(r.wall for r in rs), statistics.median(r.cpu for r in rs),
                   statistics.median(r.read_bytes for r in rs) / MIB, ratio, before, after), flush=True)


if __name__ == "__main__":
    main()
