#!/usr/bin/env python3
"""Benchmarks the recovery engine against the tools users would otherwise pick.

usage: run_benchmarks.py --build BUILD_DIR [--size 2G] [--raw-size 1G] [--many-files 100000]
                         [--growth 256M,2G] [--runs 3] [--pairs 11] [--tool-runs 3] [--work DIR]
                         [--results DIR] [--aims-only] [--no-fit]

Makes the corpus (make_corpus.py, sized to the memory available unless --no-fit), then on the
same images in one run measures
  aims        each speed aim against its yardstick (cat, cp, dd, ntfsundelete, PhotoRec, the bench
              programs' own yardsticks) in --pairs interleaved pairs (aims.py)
  throughput  our deep scan vs `cat IMAGE > /dev/null`, PhotoRec (photorec /cmd), foremost and
              scalpel; our quick scans vs `fls -r -d -p`, tsk_recover and ntfsundelete -s
  recall      deleted files listed and recovered byte-exact against the ground truth, for us and
              for every peer; carved files found at the right sector with the right length
  cost        our peak resident memory and the bytes written under ScanLog; how the deep scan's
              time grows from the smallest to the largest raw image
and prints the tables, the aims last, also written to RESULTS/<date>.md. Table times are medians
of --runs runs with the page cache warm, and cold where the machine lets us drop the caches.
"""
import argparse
import collections
import datetime
import hashlib
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import aims  # noqa: E402
from child_run import can_drop_caches, drop_caches, load, mem_available, warm  # noqa: E402
from make_corpus import parse_size  # noqa: E402

ROOT = os.path.dirname(HERE)
SECTOR = 512
MIB = 1 << 20


# ------------------------------------------------------------------ set-up

def install_packages():
    # One installer for every purpose: it knows the lists and what to say without root.
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "bench"], check=True)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(MIB)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def files_under(d):
    for root, _, names in os.walk(d):
        for n in names:
            yield os.path.join(root, n)


TIME_BIN = "/usr/bin/time"


def timed(cmd, stdout=subprocess.DEVNULL, cwd=None, stdin=None):
    """Runs cmd; returns (wall seconds, peak RSS KiB, exit status). The peak comes from GNU time,
    a small process: a child forked from this interpreter would count its memory too."""
    rss_file = os.path.join(cwd or "/tmp", ".peak_rss.%d" % os.getpid())
    if os.path.exists(TIME_BIN):
        cmd = [TIME_BIN, "-f", "%M", "-o", rss_file] + list(cmd)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=stdout, stderr=subprocess.DEVNULL, stdin=stdin or subprocess.DEVNULL, cwd=cwd)
    t = time.perf_counter() - t0
    rss = 0
    try:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
        os.remove(rss_file)
    except (OSError, ValueError, IndexError):
        pass
    return t, rss, p.returncode


def tool_version(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        text = (r.stdout + r.stderr).strip().splitlines()
        return text[0].strip() if text else "?"
    except (OSError, subprocess.TimeoutExpired):
        return "missing"


# ------------------------------------------------------------------ truth

class Truth:
    def __init__(self, path):
        self.rows = []
        with open(path, encoding="utf-8") as f:
            next(f)
            for line in f:
                p, kind, size, sha, state, start = line.rstrip("\n").split("\t")
                self.rows.append(dict(path=p, dir=kind == "dir", size=int(size), sha=sha, state=state,
                                      start=None if start == "-" else int(start)))
        self.files = [r for r in self.rows if not r["dir"]]
        self.lost = [r for r in self.files if r["state"] in ("deleted", "lost")]
        self.ext = lambda r: r["path"].rsplit(".", 1)[-1].lower()


def norm(path, fat):
    """Paths compared without case; on FAT a deleted short name has lost its first letter."""
    p = path.lower()
    if fat:
        parts = p.split("/")
        parts = [x[1:] if len(x) > 0 else x for x in parts]
        p = "/".join(parts)
    return p


def hash_recall(truth_rows, hashes):
    """How many truth files appear byte-exact among the recovered hashes (each copy counts once)."""
    have = collections.Counter(hashes)
    want = collections.Counter(r["sha"] for r in truth_rows)
    return sum(min(n, have[h]) for h, n in want.items())


def path_recall(truth_rows, paths, fat):
    listed = set(norm(p, fat) for p in paths)
    return sum(1 for r in truth_rows if norm(r["path"], fat) in listed)


def prefix_sha(path, size):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        left = size
        while left > 0:
            b = f.read(min(MIB, left))
            if not b:
                break
            h.update(b)
            left -= len(b)
    return h.hexdigest()


def carve_stats(truth_rows, found):
    """found: [(start sector, size, written file or None)]. Returns the truth files found at their
    sector with their length, found at their sector at all, and written whole at their sector
    (the file's bytes, perhaps followed by more)."""
    exact = set((s, n) for s, n, _ in found)
    by_start = collections.defaultdict(list)
    for s, n, p in found:
        by_start[s].append((n, p))
    hit = start = whole = 0
    for r in truth_rows:
        if r["start"] is None:
            continue
        hit += (r["start"], r["size"]) in exact
        cands = by_start.get(r["start"], [])
        start += bool(cands)
        whole += any(p and n >= r["size"] and prefix_sha(p, r["size"]) == r["sha"] for n, p in cands)
    return hit, start, whole


# ------------------------------------------------------------------ tools

class Bench:
    def __init__(self, args):
        self.args = args
        self.driver = os.path.join(args.build, "bench", "bench_recovery")
        self.work = args.work
        self.scratch = os.path.join(self.work, "out")
        self.cold = can_drop_caches()
        self.times = []   # (image, tool, warm median, cold median, peak rss KiB)
        self.recall = []  # (image, tool, dict)
        self.notes = []
        self.ours = {}    # (image, mode) -> driver key values of the recall run
        self.lists = {}   # (image, tool) -> list of deleted paths
        self.tsk_bytes = {}  # image -> bytes tsk_recover wrote
        self.store_lines = []
        self.jpeg_listing = None

    def clean(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.scratch)

    # Runs a tool --runs times warm and (when possible) cold; returns medians.
    def measure(self, image, name, make_cmd, runs=None):
        runs = runs or self.args.runs
        img = os.path.join(self.work, image)
        warm_t, cold_t, rss = [], [], 0
        warm(img)
        for _ in range(runs):
            self.clean()
            cmd, cwd = make_cmd()
            t, r, _ = timed(cmd, cwd=cwd)
            warm_t.append(t)
            rss = max(rss, r)
        if self.cold:
            for _ in range(runs):
                self.clean()
                cmd, cwd = make_cmd()
                drop_caches()
                t, r, _ = timed(cmd, cwd=cwd)
                cold_t.append(t)
        self.clean()
        entry = (image, name, statistics.median(warm_t), statistics.median(cold_t) if cold_t else None, rss)
        self.times.append(entry)
        print("  %-28s warm %8.3f s%s" % (name, entry[2], "   cold %8.3f s" % entry[3] if entry[3] else ""),
              flush=True)
        return entry

    def our_cmd(self, image, mode, extra=()):
        home = os.path.join(self.scratch, "home")
        return [self.driver, "--image", os.path.join(self.work, image), "--mode", mode,
                "--data-home", home, *extra], None

    def run_ours(self, image, mode, truth, fat):
        name = "ours %s scan" % mode
        self.measure(image, name, lambda: self.our_cmd(image, mode))
        # One more run that lists and recovers every file.
        self.clean()
        lst = os.path.join(self.scratch, "list.tsv")
        rec = os.path.join(self.scratch, "rec")
        cmd, _ = self.our_cmd(image, mode, ["--list", lst, "--recover", rec])
        r = subprocess.run(cmd, capture_output=True, text=True)
        kv = dict(l.split("=", 1) for l in r.stdout.splitlines() if "=" in l)
        rows = []
        if os.path.exists(lst):
            with open(lst, encoding="utf-8", errors="replace") as f:
                for line in f:
                    kind, dele, size, sector, path, target = line.rstrip("\n").split("\t")
                    rows.append((int(kind), int(size), int(sector), path, target))
        hashes = [sha256(t) for *_, t in rows if t != "-" and os.path.exists(t)]
        listed = [p for k, s, sec, p, t in rows if k != 4]
        carved = [(sec, s, t if t != "-" else None) for k, s, sec, p, t in rows if k == 4]
        self.ours[(image, mode)] = kv
        self.lists[(image, name)] = listed
        res = dict(listed=path_recall(truth.lost, listed, fat) if truth.lost and truth.lost[0]["start"] is None else None,
                   recovered=hash_recall(truth.lost, hashes),
                   outputs=len(rows), note="")
        res.update(self.carve_fields(truth, carved))
        if kv.get("result") != "0":
            res["note"] = "scan result %s" % kv.get("result")
        res["scan_recover_s"] = float(kv.get("scan_seconds", 0)) + float(kv.get("list_seconds", 0)) + \
            float(kv.get("recover_seconds", 0))
        self.recall.append((image, name, res))
        self.clean()
        return res

    def run_ours_recover(self, image):
        """Our quick scan with the recovery of every file it lists, timed as a whole process the way
        tsk_recover is."""
        rec = lambda: os.path.join(self.scratch, "rec")  # noqa: E731
        self.measure(image, "ours quick scan + recover", lambda: self.our_cmd(image, "quick", ["--recover", rec()]))

    def run_store_bench(self):
        exe = os.path.join(self.args.build, "bench", "bench_store")
        if os.path.exists(exe):
            r = subprocess.run([exe], capture_output=True, text=True)
            self.store_lines = [l for l in r.stdout.splitlines() if l.strip()]

    def run_jpeg_listing(self, mib=256):
        """A raw image in which every sector starts like a JPEG: one carved file per sector. The list of
        them costs what the records' own bytes cost, and little more."""
        img = os.path.join(self.work, "jpeg_sectors.img")
        if not os.path.exists(img) or os.path.getsize(img) != mib * MIB:
            head = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10]) + b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
            sector = head + bytes(SECTOR - len(head))
            with open(img, "wb") as f:
                for _ in range(mib):
                    f.write(sector * (MIB // SECTOR))
        self.clean()
        cmd, _ = self.our_cmd("jpeg_sectors.img", "deep", ["--types", ".jpg"])
        r = subprocess.run(cmd, capture_output=True, text=True)
        kv = dict(l.split("=", 1) for l in r.stdout.splitlines() if "=" in l)
        self.clean()
        files = int(kv.get("files", 0))
        if files:
            extra = (int(kv["peak_rss_kib"]) - int(kv["scan_peak_rss_kib"])) * 1024
            self.jpeg_listing = (mib, files, files * 346, extra, float(kv.get("list_seconds", 0)))

    def run_cat(self, image):
        img = os.path.join(self.work, image)
        return self.measure(image, "cat > /dev/null", lambda: (["sh", "-c", 'cat "$0" > /dev/null', img], None))

    def run_fls(self, image, truth, fat):
        img = os.path.join(self.work, image)
        self.measure(image, "fls -r -d -p", lambda: (["fls", "-r", "-d", "-p", img], None))
        out = subprocess.run(["fls", "-r", "-d", "-p", img], capture_output=True, text=True, errors="replace").stdout
        paths = []
        for line in out.splitlines():
            head, _, path = line.partition("\t")
            if not path or "/r" not in head.split()[0] or path.startswith("$OrphanFiles"):
                continue
            paths.append("/" + path)
        self.lists[(image, "fls -r -d -p")] = paths
        res = dict(listed=path_recall(truth.lost, paths, fat), recovered=None, carved=None, outputs=len(paths),
                   note="" if out else "no listing (file system not recognised)")
        self.recall.append((image, "fls -r -d -p", res))

    def run_tsk_recover(self, image, truth):
        img = os.path.join(self.work, image)
        out = lambda: os.path.join(self.scratch, "tsk")  # noqa: E731
        self.measure(image, "tsk_recover", lambda: (["tsk_recover", img, out()], None))
        self.clean()
        subprocess.run(["tsk_recover", img, out()], capture_output=True)
        written = list(files_under(out())) if os.path.isdir(out()) else []
        hashes = [sha256(f) for f in written]
        self.tsk_bytes[image] = sum(os.path.getsize(f) for f in written)
        self.recall.append((image, "tsk_recover", dict(listed=None, recovered=hash_recall(truth.lost, hashes),
                                                       carved=None, outputs=len(hashes), note="")))
        self.clean()

    def run_ntfsundelete(self, image, truth):
        img = os.path.join(self.work, image)
        self.measure(image, "ntfsundelete -s", lambda: (["ntfsundelete", "-s", "-f", img], None))
        out = subprocess.run(["ntfsundelete", "-s", "-f", img], capture_output=True, text=True, errors="replace").stdout
        named = []
        for line in out.splitlines():
            m = re.match(r"^\d+\s+\S+\s+\d+%\s+\S+\s+\S+\s+(\d+)\s+(.*)$", line)
            if m and m.group(2) != "<none>":
                named.append((m.group(2), int(m.group(1))))
        # ntfsundelete shows names without folders: a truth file counts when name and size match.
        have = collections.Counter(named)
        want = collections.Counter((r["path"].rsplit("/", 1)[-1], r["size"]) for r in truth.lost)
        listed = sum(min(n, have[k]) for k, n in want.items())
        self.clean()
        dest = os.path.join(self.scratch, "nu")
        os.makedirs(dest)
        subprocess.run(["ntfsundelete", "-u", "-f", "-q", "-m", "*", "-T", "-d", dest, img],
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=3600)
        hashes = [sha256(f) for f in files_under(dest)]
        self.recall.append((image, "ntfsundelete", dict(listed=listed, recovered=hash_recall(truth.lost, hashes),
                                                        carved=None, outputs=len(named),
                                                        note="" if out else "no listing")))
        self.clean()

    def photorec_cmd(self, image, whole):
        img = os.path.join(self.work, image)
        space = "wholespace" if whole else "freespace"
        return ["photorec", "/log", "/d", os.path.join(self.scratch, "recup"), "/cmd", img,
                "partition_none,options,paranoid,fileopt,everything,enable,%s,search" % space]

    def run_carver(self, image, truth, name, make_cmd, collect, runs=None):
        self.measure(image, name, lambda: (make_cmd(), self.scratch), runs)
        self.clean()
        subprocess.run(make_cmd(), capture_output=True, cwd=self.scratch)
        found, hashes = collect()
        res = dict(listed=None, recovered=hash_recall(truth.lost, hashes), outputs=len(hashes), note="")
        res.update(self.carve_fields(truth, found))
        self.recall.append((image, name, res))
        self.clean()

    def carve_fields(self, truth, found):
        if not truth.lost or truth.lost[0]["start"] is None:
            return dict(carved=None, started=None, whole=None)
        hit, start, whole = carve_stats(truth.lost, found)
        return dict(carved=hit, started=start, whole=whole)

    def collect_named(self, folder, pattern):
        """Carvers that name files by their first sector (PhotoRec f0001234.jpg, foremost 00001234.jpg)."""
        found, hashes = [], []
        for f in files_under(folder):
            m = re.match(pattern, os.path.basename(f))
            if not m:
                continue
            found.append((int(m.group(1)), os.path.getsize(f), f))
            hashes.append(sha256(f))
        return found, hashes

    def run_photorec(self, image, truth, whole):
        self.run_carver(image, truth, "photorec /cmd", lambda: self.photorec_cmd(image, whole),
                        lambda: self.collect_named(self.scratch, r"^f(\d+)(?:_[^.]*)?\..+$"))

    def run_foremost(self, image, truth):
        img = os.path.join(self.work, image)
        self.run_carver(image, truth, "foremost -t all",
                        lambda: ["foremost", "-q", "-t", "all", "-i", img, "-o", os.path.join(self.scratch, "fm")],
                        lambda: self.collect_named(os.path.join(self.scratch, "fm"), r"^(\d{8})\.[a-z0-9]+$"))

    def scalpel_conf(self):
        conf = os.path.join(self.work, "scalpel.conf")
        # Its mov and mpg rules write gigabytes of 10 MB pieces from a 1 GiB image: left out.
        wanted = {"gif", "jpg", "png", "bmp", "tif", "avi", "pdf", "wav", "zip", "doc"}
        with open("/etc/scalpel/scalpel.conf") as f, open(conf, "w") as o:
            for line in f:
                m = re.match(r"^#\s*(\S+)\s+[yn]\s+\d+", line)
                if m and m.group(1) in wanted:
                    line = line.lstrip("#").lstrip()
                o.write(line)
        return conf

    def run_scalpel(self, image, truth):
        img = os.path.join(self.work, image)
        conf = self.scalpel_conf()
        out = os.path.join(self.scratch, "sc")

        def collect():
            found, hashes = [], []
            audit = os.path.join(out, "audit.txt")
            if not os.path.exists(audit):
                return found, hashes
            by_name = {}
            for line in open(audit, errors="replace"):
                parts = line.split()
                if len(parts) >= 4 and re.match(r"^\d+\.\w+$", parts[0]) and parts[1].isdigit():
                    by_name[parts[0]] = int(parts[1])
            for f in files_under(out):
                b = os.path.basename(f)
                if b in by_name:
                    off = by_name[b]
                    found.append((off // SECTOR if off % SECTOR == 0 else -1, os.path.getsize(f), f))
                    hashes.append(sha256(f))
            return found, hashes

        # Scalpel is some thirty times slower than the others: one run each way.
        self.run_carver(image, truth, "scalpel", lambda: ["scalpel", "-c", conf, "-o", out, img], collect, runs=1)


# ------------------------------------------------------------------ report

def fmt_t(t):
    return "-" if t is None else ("%.3f" % t if t < 10 else "%.1f" % t)


def mibps(size, t):
    return "-" if not t else "%.0f" % (size / MIB / t)


def ratio(a, b):
    return "-" if not a or not b else "%.2f" % (a / b)


def pct(n, total):
    if n is None:
        return "-"
    return "%d/%d (%.0f%%)" % (n, total, 100.0 * n / total) if total else "%d/0" % n


def targets(b, by, sizes):
    """The aims measured in pairs (aims.py), then those of the tables above, each with its figure of
    this run."""
    found = []
    runs = "%d+%d runs" % (b.args.runs, b.args.runs if b.cold else 0)

    def speed(image, ours, peer):
        if (image, ours) not in by or (image, peer) not in by:
            return None
        (ow, oc), (pw, pc) = by[(image, ours)], by[(image, peer)]
        figs = [("warm", pw / ow)] if ow else []
        if oc and pc:
            figs.append(("cold", pc / oc))
        return figs

    def row(key, text, figs, limit, higher=True, unit="x", n=runs, detail=""):
        if figs:
            found.append(aims.Aim(key, text, higher, limit, figs, detail=detail, n=n, unit=unit))

    row("raw_deep", "deep scan of raw.img vs `cat`", speed("raw.img", "ours deep scan", "cat > /dev/null"), 0.95)
    kv = b.ours.get(("ntfs_many.img", "deep"))
    if kv and kv.get("scan_read_bytes") and "ntfs_many.img" in sizes:
        row("many_read_bytes", "deep scan of ntfs_many.img: bytes its read calls returned / the image's size",
            [("", int(kv["scan_read_bytes"]) / sizes["ntfs_many.img"])], 1.05, higher=False, n="1 run")
    kv = b.ours.get(("fat32.img", "quick"))
    if ("fat32.img", "ours quick scan + recover") in by and ("fat32.img", "tsk_recover") in by and kv \
            and b.tsk_bytes.get("fat32.img"):
        ow, oc = by[("fat32.img", "ours quick scan + recover")]
        tw, tc = by[("fat32.img", "tsk_recover")]
        ours_b, tsk_b = int(kv.get("recovered_bytes", 0)), b.tsk_bytes["fat32.img"]
        if ours_b:
            per = lambda t, n: t / n if t else None  # noqa: E731
            figs = [("warm", per(tw, tsk_b) / per(ow, ours_b))]
            if oc and tc:
                figs.append(("cold", per(tc, tsk_b) / per(oc, ours_b)))
            row("fat_recover", "FAT32 quick scan + recovery vs tsk_recover, per byte written", figs, 2.0)
    for line in b.store_lines:
        m = re.search(r"^\s*(\d+) records: .*store (\d+) bytes per record beyond its file; type query peak ([\d.]+) x", line)
        if m:
            n, per, peak = int(m.group(1)), int(m.group(2)), float(m.group(3))
            row("store_bytes", "result store, %d records: bytes per record beyond its file" % n, [("", per)], 64,
                higher=False, unit=" B", n="1 run")
            row("type_query", "type query of %d records: peak memory / the list's bytes" % n, [("", peak)], 1.5,
                higher=False, n="1 run")
    if b.jpeg_listing:
        mib, files, own, extra, secs = b.jpeg_listing
        row("jpeg_listing", "deep-scan list of %d carved files: memory / the records' bytes" % files,
            [("", extra / own)], 1.5, higher=False, n="1 run")
    return aims.render(b.aims, found, b.aims_load[0], b.aims_load[1], b.aims_mem)


def report(b, args, sizes, versions, elapsed):
    out = []
    now = datetime.datetime.now()
    out.append("# Recovery benchmarks, %s" % now.strftime("%Y-%m-%d %H:%M"))
    out.append("")
    cpu = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    out.append("Machine: %s, %d cores, %.0f GiB RAM, Linux %s. Corpus: `--size %s --raw-size %s --many-files %d"
               " --growth %s`, %d runs per figure (median). Page cache: warm%s. Run took %.0f s."
               % (cpu, os.cpu_count(), mem, platform.release(), args.size, args.raw_size, args.many_files,
                  args.growth or "-", args.runs, " and cold (caches dropped before each run)" if b.cold
                  else "; cold: not available (dropping the page cache is refused here)", elapsed))
    out.append("")
    out.append("Load (1-minute average): %.1f at the start, %.1f at the end; %d cores. %s%s" % (
        b.load_start, load(), os.cpu_count(), b.fit,
        " Only the aims were run (--aims-only)." if args.aims_only else ""))
    out.append("")
    out.append("Tools: " + "; ".join("%s" % v for v in versions))
    out.append("")

    # Throughput
    out.append("## Throughput")
    out.append("")
    out.append("MiB/s = image size / wall time of the whole process. PhotoRec, foremost, scalpel and tsk_recover"
               " always write what they find, so their times include writing it; ours do not (recovery is"
               " timed apart, in the recall table).")
    out.append("")
    out.append("| image | size MiB | tool | warm s | warm MiB/s | cold s | cold MiB/s | peak RSS MiB |")
    out.append("|---|---:|---|---:|---:|---:|---:|---:|")
    by = {}
    for image, name, w, c, rss in b.times:
        by[(image, name)] = (w, c)
        out.append("| %s | %d | %s | %s | %s | %s | %s | %.0f |" % (
            image, sizes[image] // MIB, name, fmt_t(w), mibps(sizes[image], w), fmt_t(c),
            mibps(sizes[image], c), rss / 1024))
    out.append("")

    out.append("## Ratios")
    out.append("")
    out.append("Speed of ours / speed of the peer (above 1: we are faster; against `cat`: the fraction of the"
               " read limit we reach).")
    out.append("")
    out.append("| image | ours | peer | warm ratio | cold ratio |")
    out.append("|---|---|---|---:|---:|")
    images = []
    for image, *_ in b.times:
        if image not in images:
            images.append(image)
    for image in images:
        for ours, peers in (("ours deep scan", ["cat > /dev/null", "photorec /cmd", "foremost -t all", "scalpel"]),
                            ("ours quick scan", ["cat > /dev/null", "fls -r -d -p", "tsk_recover", "ntfsundelete -s"])):
            if (image, ours) not in by:
                continue
            ow, oc = by[(image, ours)]
            for p in peers:
                if (image, p) in by:
                    pw, pc = by[(image, p)]
                    out.append("| %s | %s | %s | %s | %s |" % (image, ours, p, ratio(pw, ow), ratio(pc, oc)))
    out.append("")

    # Recall
    out.append("## Recall")
    out.append("")
    out.append("Against the ground truth's deleted files (raw images: every file). *listed*: path (FAT: but the"
               " first letter of a deleted short name; ntfsundelete: name and size, it shows no folders) in the"
               " tool's list; *byte-exact*: a recovered file with the file's SHA-256; *carved: sector+length*: a"
               " carved file starting at the file's sector with its length; *start sector*: a carved file starting"
               " there, any length; *whole file at start*: such a file holding all of the file's bytes (perhaps"
               " followed by more). *outputs*: entries listed or files written.")
    out.append("")
    out.append("| image | tool | truth | listed | byte-exact | carved: sector+length | start sector | whole file at start | outputs | scan+recover s | note |")
    out.append("|---|---|---:|---|---|---|---|---|---:|---:|---|")
    truths = {}
    for image, name, r in b.recall:
        t = truths.setdefault(image, Truth(os.path.join(b.work, image + ".truth.tsv")))
        total = len(t.lost)
        out.append("| %s | %s | %d | %s | %s | %s | %s | %s | %d | %s | %s |" % (
            image, name, total, pct(r["listed"], total), pct(r["recovered"], total), pct(r.get("carved"), total),
            pct(r.get("started"), total), pct(r.get("whole"), total),
            r["outputs"], fmt_t(r.get("scan_recover_s")), r["note"]))
    out.append("")

    # Quick vs deep vs fls on NTFS (and FAT)
    out.append("## Deleted files listed: quick scan, deep scan and `fls -r -d`")
    out.append("")
    out.append("| image | fls files | quick | deep | in fls, not quick | in fls, not deep | in quick, not fls |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    diffs = []
    for image in images:
        key = (image, "fls -r -d -p")
        if key not in b.lists or (image, "ours quick scan") not in b.lists:
            continue
        fat = image.startswith("fat")
        fls = set(norm(p, fat) for p in b.lists[key])
        quick = set(norm(p, fat) for p in b.lists[(image, "ours quick scan")])
        deep = set(norm(p, fat) for p in b.lists.get((image, "ours deep scan"), []))
        out.append("| %s | %d | %d | %d | %d | %d | %d |" % (
            image, len(fls), len(quick), len(deep), len(fls - quick), len(fls - deep), len(quick - fls)))
        for label, s in (("in fls, not quick", fls - quick), ("in fls, not deep", fls - deep)):
            if s:
                diffs.append("- %s, %s: %s" % (image, label, ", ".join(sorted(s)[:5]) + (" ..." if len(s) > 5 else "")))
    out.append("")
    out.extend(diffs)
    if diffs:
        out.append("")

    # Carving per type on the raw image, and the cat ratio.
    if "raw.img" in truths or os.path.exists(os.path.join(b.work, "raw.img.truth.tsv")):
        t = truths.get("raw.img") or Truth(os.path.join(b.work, "raw.img.truth.tsv"))
        per = b.per_type if hasattr(b, "per_type") else {}
        if per:
            out.append("## Deep scan of raw.img by type (carved at the right sector with the right length)")
            out.append("")
            out.append("| type | files | sector+length | start sector | whole file at start | byte-exact |")
            out.append("|---|---:|---:|---:|---:|---:|")
            for ext in sorted(per):
                out.append("| %s | %d | %d | %d | %d | %d |" % ((ext,) + per[ext]))
            out.append("")
        if ("raw.img", "ours deep scan") in by and ("raw.img", "cat > /dev/null") in by:
            ow = by[("raw.img", "ours deep scan")][0]
            cw = by[("raw.img", "cat > /dev/null")][0]
            out.append("Deep scan of raw.img (%d MiB, page cache warm): %.2f of the speed of `cat` (the aim: at least"
                       " 0.5, ideally 1)." % (sizes["raw.img"] // MIB, cw / ow))
            out.append("")

    # Cost
    out.append("## Cost of our scans")
    out.append("")
    out.append("*read x*: bytes the scan read (`rchar`, its own result files included) / image size.")
    out.append("")
    out.append("| image | mode | records | peak RSS MiB (scan) | read x | ScanLog bytes | recover s |")
    out.append("|---|---|---:|---:|---:|---:|---:|")
    for (image, mode), kv in b.ours.items():
        read = int(kv.get("scan_read_bytes", 0)) / sizes[image] if image in sizes and kv.get("scan_read_bytes") else None
        out.append("| %s | %s | %s | %.0f | %s | %s | %s |" % (
            image, mode, kv.get("items", "-"), int(kv.get("scan_peak_rss_kib", 0)) / 1024,
            "-" if read is None else "%.2f" % read,
            kv.get("scanlog_bytes", "-"), fmt_t(float(kv.get("recover_seconds", 0)))))
    out.append("")
    if b.store_lines:
        out.append("## Result store (`bench_store`)")
        out.append("")
        out.extend("    " + l for l in b.store_lines)
        out.append("")
    if b.jpeg_listing:
        mib, files, own, extra, secs = b.jpeg_listing
        out.append("## Listing by type of %d carved files (a %d MiB image in which every sector starts like a JPEG)"
                   % (files, mib))
        out.append("")
        out.append("Memory the listing added to the scan's peak: %.0f MiB for %.0f MiB of records (%.2f x); %.2f s."
                   % (extra / MIB, own / MIB, extra / own, secs))
        out.append("")
    if getattr(b, "growth", None):
        out.append("## Growth of the deep scan with the image size (raw images, warm)")
        out.append("")
        out.append("| image | MiB | deep scan s | s per GiB | cat s |")
        out.append("|---|---:|---:|---:|---:|")
        for image, size, t, c in b.growth:
            out.append("| %s | %d | %s | %.3f | %s |" % (image, size // MIB, fmt_t(t), t / (size / (1 << 30)), fmt_t(c)))
        first, last = b.growth[0], b.growth[-1]
        out.append("")
        out.append("Time ratio largest/smallest: %.2f for a size ratio of %.2f (linear: equal)."
                   % (last[2] / first[2], last[1] / first[1]))
        out.append("")
    # Every figure where a peer is ahead of us.
    behind = []
    for image in images:
        for ours, peers in (("ours deep scan", ["photorec /cmd", "foremost -t all", "scalpel"]),
                            ("ours quick scan", ["fls -r -d -p", "tsk_recover", "ntfsundelete -s"])):
            if (image, ours) not in by:
                continue
            for p in peers:
                if (image, p) in by and by[(image, p)][0] < by[(image, ours)][0]:
                    behind.append("%s: %s is faster than %s (%.3f s against %.3f s, warm)"
                                  % (image, p, ours, by[(image, p)][0], by[(image, ours)][0]))
        mine = {n: r for i, n, r in b.recall if i == image and n.startswith("ours")}
        for i, n, r in b.recall:
            if i != image or n.startswith("ours"):
                continue
            for key, label in (("listed", "lists"), ("recovered", "recovers byte-exact"),
                               ("carved", "carves at sector+length"), ("whole", "carves whole at the start")):
                if r.get(key) is None:
                    continue
                best = max((m.get(key) or 0 for m in mine.values()), default=0)
                if r[key] > best:
                    behind.append("%s: %s %s %d files, our best scan %d" % (image, n, label, r[key], best))
    out.append("## Where a peer is ahead of us")
    out.append("")
    out.extend("- " + x for x in behind) if behind else out.append("Nowhere.")
    out.append("")
    if b.notes:
        out.append("## Notes")
        out.append("")
        out.extend("- " + n for n in b.notes)
        out.append("")
    out.extend(targets(b, by, sizes))
    return "\n".join(out)


GIB = 1 << 30
# Besides the page cache: the bench programs (a million records, several copies), our scans.
RESERVE = 3 * GIB // 2


def corpus_memory(size, raw, many, growth):
    """The most the page cache must hold at once for the warm figures to be warm: an image and
    what the runs on it write (the peers' recovered files, our recovered files and their copy)."""
    return RESERVE + max(2 * size,                  # fat32/ntfs.img and a peer's recovered files
                         3 * raw,                   # raw.img, the files kept for `cp`, one run's files
                         max(growth, default=0),
                         many * 12 * 1024 * 3 // 2)  # ntfs_many.img and its recovered files


def fit_corpus(args):
    """Shrinks the corpus until it fits MemAvailable (largest raw image for the growth check first,
    then --size, then --raw-size, never below 256 MiB); returns what it did, for the report."""
    avail = mem_available()
    if avail is None:
        return "MemAvailable unknown: corpus sizes as asked"
    size, raw = parse_size(args.size), parse_size(args.raw_size)
    growth = [parse_size(g) for g in args.growth.split(",") if g]
    asked = corpus_memory(size, raw, args.many_files, growth)
    floor = 256 * MIB
    need = asked
    while need > avail:
        if growth and max(growth) > floor:
            growth = sorted(set(min(g, max(floor, max(growth) // 2)) for g in growth))
        elif size > floor:
            size //= 2
        elif raw > floor:
            raw //= 2
        else:
            break
        need = corpus_memory(size, raw, args.many_files, growth)
    text = "MemAvailable at the start %.1f GiB; this corpus needs about %.1f GiB" % (avail / GIB, need / GIB)
    if need == asked:
        return text + "."
    mib = lambda n: "%dM" % (n // MIB)  # noqa: E731
    args.size, args.raw_size = mib(size), mib(raw)
    args.growth = ",".join(mib(g) for g in growth)
    return text + (" (as asked: %.1f GiB), so it was shrunk to --size %s --raw-size %s --growth %s%s."
                   % (asked / GIB, args.size, args.raw_size, args.growth or "-",
                      "" if need <= avail else ", and still does not fit: warm figures may be part cold"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--size", default="2G")
    ap.add_argument("--raw-size", default="1G")
    ap.add_argument("--many-files", type=int, default=100000)
    ap.add_argument("--growth", default="256M,2G")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--skip-install", action="store_true")
    ap.add_argument("--only", default="", help="comma-separated images to run (default all)")
    ap.add_argument("--pairs", type=int, default=11, help="interleaved pairs per aim timed here")
    ap.add_argument("--tool-runs", type=int, default=3, help="runs of bench_results_model and bench_controls")
    ap.add_argument("--aims-only", action="store_true", help="the corpus and the aims table, nothing else")
    ap.add_argument("--no-fit", action="store_true", help="keep the corpus sizes even when memory is short")
    args = ap.parse_args()
    # A stop by `kill` or `timeout` unwinds too, so that the loop device is detached.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.perf_counter()
    load_start = load()
    fit = "MemAvailable not checked (--no-fit)." if args.no_fit else fit_corpus(args)
    print(fit, flush=True)
    args.build = os.path.abspath(args.build)
    args.work = os.path.abspath(args.work or os.path.join(args.build, "bench-work"))
    if not args.skip_install:
        install_packages()
    populate = os.path.join(args.build, "tests", "fixtures", "ntfs_populate")
    subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), args.work, "--size", args.size,
                    "--raw-size", args.raw_size, "--many-files", str(args.many_files), "--populate", populate,
                    "--growth", args.growth], check=True)
    b = Bench(args)
    b.fit = fit
    b.load_start = load_start
    print("page cache: warm%s" % (" and cold" if b.cold else " only (cold: not available)"), flush=True)
    # The aims first, on a corpus just made or checked.
    print("aims (%d interleaved pairs each)" % args.pairs, flush=True)
    avail = mem_available()
    b.aims_mem = "MemAvailable before them: %s." % ("%.1f GiB" % (avail / GIB) if avail else "unknown")
    l0 = load()
    b.aims = aims.AimRuns(args.work, args.build, args.pairs, b.cold, args.tool_runs).run_all()
    b.aims_load = (l0, load())
    only = set(x for x in args.only.split(",") if x)
    sizes = {}
    versions = [tool_version(["photorec", "/version"]).replace("PhotoRec ", "PhotoRec "),
                tool_version(["foremost", "-V"]), tool_version(["scalpel", "-V"]),
                tool_version(["fls", "-V"]), tool_version(["ntfsundelete", "-V"])]
    versions = [v for v in versions if v]

    def want(image):
        return (not only or image in only) and os.path.exists(os.path.join(args.work, image))

    # The tables of every tool on every image.
    if not args.aims_only:
        for image, kind in (("fat32.img", "fat"), ("ntfs.img", "ntfs"), ("ntfs_damaged.img", "ntfs"),
                            ("ntfs_many.img", "ntfs"), ("raw.img", "raw")):
            if not want(image):
                continue
            sizes[image] = os.path.getsize(os.path.join(args.work, image))
            truth = Truth(os.path.join(args.work, image + ".truth.tsv"))
            print("%s (%d MiB, %d files, %d deleted or lost)" % (image, sizes[image] // MIB, len(truth.files),
                                                                 len(truth.lost)), flush=True)
            fat = kind == "fat"
            b.run_cat(image)
            if kind != "raw":
                b.run_ours(image, "quick", truth, fat)
                b.run_fls(image, truth, fat)
                if image != "ntfs_many.img":
                    b.run_tsk_recover(image, truth)
                if kind == "fat":
                    b.run_ours_recover(image)
                if kind == "ntfs":
                    b.run_ntfsundelete(image, truth)
            if image == "ntfs_many.img":
                b.run_ours(image, "deep", truth, fat)
                continue
            b.run_ours(image, "deep", truth, fat)
            b.run_photorec(image, truth, whole=(kind == "raw"))
            b.run_foremost(image, truth)
            if kind == "raw":
                b.run_scalpel(image, truth)
        # Per-type carving of the raw image, from the recall run's list (rerun to get the rows).
        if want("raw.img"):
            truth = Truth(os.path.join(args.work, "raw.img.truth.tsv"))
            b.clean()
            lst = os.path.join(b.scratch, "list.tsv")
            rec = os.path.join(b.scratch, "rec")
            subprocess.run(b.our_cmd("raw.img", "deep", ["--list", lst, "--recover", rec])[0], capture_output=True)
            found, hashes = [], []
            for line in open(lst, encoding="utf-8", errors="replace"):
                kind, _, size, sector, _, target = line.rstrip("\n").split("\t")
                ok = target != "-" and os.path.exists(target)
                found.append((int(sector), int(size), target if ok else None))
                if ok:
                    hashes.append(sha256(target))
            per = {}
            for ext in sorted(set(r["path"].rsplit(".", 1)[-1].lower() for r in truth.lost)):
                rows = [r for r in truth.lost if r["path"].rsplit(".", 1)[-1].lower() == ext]
                hit, start, whole = carve_stats(rows, found)
                per[ext] = (len(rows), hit, start, whole, hash_recall(rows, hashes))
            b.per_type = per
            b.clean()
        b.run_store_bench()
        b.run_jpeg_listing()
        # Growth: the deep scan on raw images of every size made.
        growth = []
        for g in [x for x in args.growth.split(",") if x] + ["raw"]:
            image = "raw.img" if g == "raw" else "raw_%s.img" % g
            if not want(image) and not (only and image.startswith("raw_") and "raw.img" in only):
                continue
            if not os.path.exists(os.path.join(args.work, image)):
                continue
            sizes[image] = os.path.getsize(os.path.join(args.work, image))
            if image != "raw.img":
                print("%s (%d MiB)" % (image, sizes[image] // MIB), flush=True)
                w = b.measure(image, "ours deep scan", lambda im=image: b.our_cmd(im, "deep"))
                c = b.run_cat(image)
            else:
                by = {(i, n): (w, c) for i, n, w, c, _ in b.times}
                w = (image, "", by[(image, "ours deep scan")][0])
                c = (image, "", by[(image, "cat > /dev/null")][0])
            growth.append((image, sizes[image], w[2], c[2]))
        growth.sort(key=lambda g: g[1])
        b.growth = growth if len(growth) >= 2 else None
    text = report(b, args, sizes, versions, time.perf_counter() - started)
    print()
    print(text)
    os.makedirs(args.results, exist_ok=True)
    path = os.path.join(args.results, datetime.datetime.now().strftime("%Y-%m-%d-%H%M") + ".md")
    with open(path, "w") as f:
        f.write(text + "\n")
    print("written to", path)


if __name__ == "__main__":
    main()
