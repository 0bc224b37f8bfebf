"""The speed aims, each measured against its yardstick in the same run.

Where this script times both sides, they run in interleaved pairs (the order swapped every pair,
so that a change of the machine's load falls on both alike), and the figure is the median of the
pairs' ratios. The UI figures come from the bench programs, which time their yardstick in the
same process (bench_results_model, bench_controls, bench_preview).
"""
import dataclasses
import os
import re
import shutil
import statistics
import subprocess

from child_run import MIB, Run, drop_caches, key_values, load, run_child, warm

# Why an aim is not met, in a sentence, keyed by aim; filled in after the run that closes a round
# of work. An aim without one shows the placeholder.
WHY = {
    "deep_many": "the quick NTFS part (the $MFT parse and the content check's 17,210 one-sector reads, 90-120 ms) runs before the sweep; run beside it in a trial the scan reached 0.72x but its scan files changed (the content check shares the carving's process-wide context, and the counts saved mid-sweep take a half-filled quick count), so it still runs first; the type queries and merge after the sweep (about 40 ms) and the result files' sync make the rest",
    "quick_many": "cold: the content check reads the first sector of each of the 17,210 deleted files (a page each, 1.6x ntfsundelete's bytes), which ntfsundelete never reads; with the check switched off a trial build ran at 1.27x cold; the check stays",
    "quick_small": "the scan itself takes about 3 ms; around it come fixed costs ntfsundelete does not have: loading libstdc++ (about 1.6 ms against 0.9 ms), the scan folder's files made through descriptors with no link followed (about 80 opens), their durable save (four fsyncs, about 1 ms on an idle disk) and the content check",
    "recover_alone": None,
    "scan_recover_photorec": None,
    "blockdev_speed": "the sweep reads the device once at dd's rate; the rest (about 30 ms) is the result files' write and sync at the end, which dd does not have",
    "blockdev_bytes": None,
    "raw_cpu": "half of our CPU time is the kernel copying the page cache out to two readers at once (one reader: 0.89x cat's CPU but 1.27x its wall time, so two stay); mapping the image would save about 13% but a truncated image or a read error would end the scan with SIGBUS; the rest is the carving of every sector (the signature dispatch, the all-zero and file-system tests, the length rules)",
    "results_page": None,
    "list_fill": "Qt's table view keeps a record per row in its vertical header (about 2.5 ms a million rows) and lays every row out at the first paint (about 1 ms); 2x needs a list drawn without the item view's header, not done",
    "docx_preview": "the converter takes 2.4 ms; the road adds painting the box (2-2.6 ms, half of it the scroll bar the text brings) and starting the preview's worker thread (about 1.4 ms under load); a faster converter would raise the ratio, a worker kept alive would cut the start (not done)",
    "preview_photo_4000_x_3000": None,
    "preview_pdf_30_pages": None,
    "preview_pdf_1_page_of_20000_shapes": None,
    # From the tables (not paired).
    "raw_deep": "cold only: the image file is read through the page cache in 1 MiB blocks by two readers and the scan ends with its result files' sync; not looked into further this round (warm the aim is met)",
    "many_read_bytes": None,
    "fat_recover": None,
    "store_bytes": None,
    "type_query": None,
    "jpeg_listing": None,
}


@dataclasses.dataclass
class Aim:
    key: str
    text: str
    higher: bool          # a figure at or above the limit meets it (else: at or below)
    limit: float
    figures: list = dataclasses.field(default_factory=list)  # [(label, value)]
    detail: str = ""      # ours and the yardstick, medians
    n: str = ""
    load: tuple = None    # 1-minute load before and after
    missing: str = ""     # why it was not measured
    unit: str = "x"

    def met(self):
        if self.missing or not self.figures:
            return None
        return all((v >= self.limit) if self.higher else (v <= self.limit) for _, v in self.figures)

    def goal(self):
        return ("%s %g%s" % (">=" if self.higher else "<=", self.limit, self.unit))

    def figure_text(self):
        return ", ".join(("%s %.2f%s" % (label, v, self.unit)).strip() for label, v in self.figures)

    def short_by(self):
        """By how much each figure that misses the aim misses it, and the reason."""
        parts = []
        for label, v in self.figures:
            name = label + ": " if label else ""
            if self.higher and v < self.limit:
                parts.append("%sshort by %.2f%s (the figure must grow %.2fx)"
                             % (name, self.limit - v, self.unit, self.limit / v if v else float("inf")))
            elif not self.higher and v > self.limit:
                parts.append("%sover by %.2f%s (the figure must fall %.0f%%)"
                             % (name, v - self.limit, self.unit, 100 * (1 - self.limit / v)))
        if not parts:
            return ""
        why = WHY.get(self.key) or "why: not written yet (WHY[%r] in bench/aims.py)" % self.key
        return "; ".join(parts) + ". " + why


HEAD = ["| aim | goal | figure | met | ours / yardstick (medians) | n | load | short by / why |",
        "|---|---|---|---|---|---:|---|---|"]


def rows(aims):
    out = []
    for a in aims:
        met = a.met()
        out.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            a.text, a.goal(), a.figure_text() or "-",
            "not measured: " + a.missing if a.missing else ("yes" if met else "no") if met is not None else "-",
            a.detail, a.n, "%.1f → %.1f" % a.load if a.load else "", a.short_by()))
    return out


def render(paired, others, load_before, load_after, mem_text):
    out = ["## Aims", "",
           "Each aim with its yardstick measured in this run. *n*: interleaved pairs, warm+cold where both"
           " (or runs of the bench program); the figure is the median of the pairs' ratios: for speed, the"
           " yardstick's time over ours (above 1: we are faster); for CPU time, memory and bytes read, ours"
           " over the yardstick's. Load: 1-minute load average"
           " before and after the row. Aims' load: %.1f at the start, %.1f at the end. %s"
           % (load_before, load_after, mem_text), ""]
    out += HEAD + rows(paired) + [""]
    if others:
        out += ["### Other aims, from the tables above (runs each way, not paired)", ""]
        out += HEAD + rows(others) + [""]
    return out


def median_ratio(top, bottom):
    """Median over the pairs of top_i / bottom_i."""
    return statistics.median(t / b for t, b in zip(top, bottom) if b > 0)


def interleave(n, runners, before=None):
    """Runs every runner n times, the order turned by one each round; returns their results, one
    list per runner."""
    results = [[] for _ in runners]
    for i in range(n):
        for k in range(len(runners)):
            j = (k + i) % len(runners)
            if before:
                before()
            results[j].append(runners[j]())
    return results


def failure(**runs):
    """Which side's run failed, or "": a ratio to a failed run says nothing."""
    for name, rs in runs.items():
        for r in rs or []:
            r = r if isinstance(r, Run) else r[0]  # (run, bytes) of the block device
            if r.rc != 0:
                return "%s exited with %d" % (name, r.rc)
    return ""


def md_tables(text):
    """The markdown tables in a bench program's output: lists of {header: cell}."""
    tables, lines = [], text.splitlines()
    i = 0
    while i + 1 < len(lines):
        if lines[i].startswith("|") and re.match(r"^\|\s*-", lines[i + 1]):
            head = [c.strip() for c in lines[i].strip().strip("|").split("|")]
            rows, i = [], i + 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                rows.append(dict(zip(head, cells)))
                i += 1
            tables.append(rows)
        else:
            i += 1
    return tables


def number(cell):
    m = re.search(r"(\d+(?:\.\d+)?)", cell or "")
    return float(m.group(1)) if m else None


def find_row(text, column, match):
    for table in md_tables(text):
        for row in table:
            if column in row and match(row[column]):
                return row
    return None


class AimRuns:
    def __init__(self, work, build, pairs, cold, tool_runs):
        self.work = work
        self.build = build
        self.driver = os.path.join(build, "bench", "bench_recovery")
        self.pairs = pairs
        self.cold = cold
        self.tool_runs = tool_runs
        self.scratch = os.path.join(work, "out", "aims")
        self.aims = []

    # ------------------------------------------------------------ helpers

    def clean(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.scratch)

    def clean_cold(self):
        self.clean()
        drop_caches()

    def clean_synced(self):
        # What the run before wrote is on the disk before the next one starts writing.
        self.clean()
        os.sync()

    def img(self, image):
        return os.path.join(self.work, image)

    def ours(self, image, mode, *extra, keep=False):
        return lambda: run_child([self.driver, "--image", image if image.startswith("/dev/") else self.img(image),
                                  "--mode", mode, "--data-home", os.path.join(self.scratch, "home"), *extra],
                                 keep_stdout=keep)

    def add(self, aim, load_before):
        aim.load = (load_before, load())
        self.aims.append(aim)
        print("  %-55s %s %s" % (aim.text[:55], aim.figure_text() or aim.missing,
                                 {True: "met", False: "not met", None: ""}[aim.met()]), flush=True)

    def have(self, image, *tools):
        if not os.path.exists(self.img(image)):
            return "%s not in the corpus" % image
        for t in tools:
            if not shutil.which(t):
                return "%s not installed" % t
        return ""

    def warm_and_cold(self, image, runners):
        warm(self.img(image))
        w = interleave(self.pairs, runners, self.clean)
        c = interleave(self.pairs, runners, self.clean_cold) if self.cold else None
        self.clean()
        return w, c

    # ------------------------------------------------------------ rows

    def deep_many(self):
        image = "ntfs_many.img"
        aim = Aim("deep_many", "deep scan of %s vs `cat`" % image, True, 0.8)
        l0 = load()
        aim.missing = self.have(image, "cat")
        if not aim.missing:
            w, c = self.warm_and_cold(image, [self.ours(image, "deep"), lambda: run_child(["cat", self.img(image)])])
            aim.missing = failure(ours=w[0] + (c[0] if c else []), cat=w[1] + (c[1] if c else []))
        if not aim.missing:
            aim.figures.append(("warm", median_ratio([r.wall for r in w[1]], [r.wall for r in w[0]])))
            detail = "warm %.3f / %.3f s" % (statistics.median(r.wall for r in w[0]),
                                             statistics.median(r.wall for r in w[1]))
            if c:
                aim.figures.append(("cold", median_ratio([r.wall for r in c[1]], [r.wall for r in c[0]])))
                detail += ", cold %.3f / %.3f s" % (statistics.median(r.wall for r in c[0]),
                                                    statistics.median(r.wall for r in c[1]))
            aim.detail = detail
            aim.n = "%d+%d" % (self.pairs, self.pairs if c else 0)
        self.add(aim, l0)

    def quick(self, image, key, text):
        aim = Aim(key, text, True, 1.0)
        l0 = load()
        aim.missing = self.have(image, "ntfsundelete")
        if not aim.missing:
            peer = lambda: run_child(["ntfsundelete", "-s", "-f", self.img(image)])  # noqa: E731
            w, c = self.warm_and_cold(image, [self.ours(image, "quick"), peer])
            aim.missing = failure(ours=w[0] + (c[0] if c else []), ntfsundelete=w[1] + (c[1] if c else []))
        if not aim.missing:
            aim.figures.append(("warm", median_ratio([r.wall for r in w[1]], [r.wall for r in w[0]])))
            med = lambda runs, f: statistics.median(getattr(r, f) for r in runs)  # noqa: E731
            detail = "warm %.3f / %.3f s" % (med(w[0], "wall"), med(w[1], "wall"))
            if c:
                aim.figures.append(("cold", median_ratio([r.wall for r in c[1]], [r.wall for r in c[0]])))
                detail += ", cold %.3f / %.3f s; from the disk (cold) %.1f / %.1f MiB = %.2fx its bytes" % (
                    med(c[0], "wall"), med(c[1], "wall"), med(c[0], "read_bytes") / MIB,
                    med(c[1], "read_bytes") / MIB, med(c[0], "read_bytes") / max(1, med(c[1], "read_bytes")))
            detail += "; read calls (warm) %.1f / %.1f MiB" % (med(w[0], "rchar") / MIB, med(w[1], "rchar") / MIB)
            aim.detail = detail
            aim.n = "%d+%d" % (self.pairs, self.pairs if c else 0)
        self.add(aim, l0)

    def recover(self):
        """Deep scan of raw.img recovering every file, against `cp -r` of the files it wrote (the same
        bytes in as many files) and against PhotoRec carving the whole image; one round of three."""
        image = "raw.img"
        alone = Aim("recover_alone", "recover step alone after a deep scan of %s vs `cp -r` of the same bytes"
                    % image, True, 0.95)
        whole = Aim("scan_recover_photorec", "deep scan + recover of %s vs PhotoRec (whole image, every type)"
                    % image, True, 4.0)
        l0 = load()
        missing = self.have(image, "photorec", "cp")
        if missing:
            alone.missing = whole.missing = missing
            self.add(alone, l0)
            self.add(whole, l0)
            return
        ref = os.path.join(self.work, "out", "aims-ref")
        shutil.rmtree(ref, ignore_errors=True)
        warm(self.img(image))
        self.clean()
        first = self.ours(image, "deep", "--recover", ref, keep=True)()
        rec = os.path.join(self.scratch, "rec")
        ours = self.ours(image, "deep", "--recover", rec, keep=True)
        cp = lambda: run_child(["cp", "-r", ref, os.path.join(self.scratch, "cp")])  # noqa: E731
        photorec = lambda: run_child(["photorec", "/log", "/d", os.path.join(self.scratch, "recup"), "/cmd",  # noqa: E731
                                      self.img(image), "partition_none,options,paranoid,fileopt,everything,"
                                      "enable,wholespace,search"], cwd=self.scratch)
        try:
            o, c, p = interleave(self.pairs, [ours, cp, photorec], self.clean_synced)
        finally:
            self.clean()
            shutil.rmtree(ref, ignore_errors=True)
        missing = failure(ours=[first] + o, cp=c, photorec=p)
        if missing:
            alone.missing = whole.missing = missing
            self.add(alone, l0)
            self.add(whole, l0)
            return
        kv = [key_values(r.stdout) for r in o]
        rec_s = [float(k.get("recover_seconds", 0)) for k in kv]
        rec_bytes = int(key_values(first.stdout).get("recovered_bytes", 0))
        files = int(key_values(first.stdout).get("recovered", 0))
        alone.figures.append(("warm", median_ratio([r.wall for r in c], rec_s)))
        alone.detail = "%.3f / %.3f s for %d files, %.0f MiB" % (statistics.median(rec_s),
                                                                  statistics.median(r.wall for r in c),
                                                                  files, rec_bytes / MIB)
        whole.figures.append(("warm", median_ratio([r.wall for r in p], [r.wall for r in o])))
        whole.detail = "%.3f / %.3f s (ours: scan %.3f s + recover)" % (
            statistics.median(r.wall for r in o), statistics.median(r.wall for r in p),
            statistics.median(float(k.get("scan_seconds", 0)) for k in kv))
        alone.n = whole.n = str(self.pairs)
        self.add(alone, l0)
        self.add(whole, l0)

    def blockdev(self):
        image = "raw.img"
        speed = Aim("blockdev_speed", "deep scan of a block device (`losetup -r` of %s), cold, vs"
                    " `dd iflag=direct bs=4M`" % image, True, 0.95)
        size_aim = Aim("blockdev_bytes", "deep scan of that block device: bytes read / the device's size",
                       False, 1.02)
        l0 = load()
        missing = self.have(image, "losetup", "dd")
        if not missing and not self.cold:
            missing = "needs root (cold runs)"
        dev = None
        if not missing:
            r = subprocess.run(["losetup", "-r", "-f", "--show", self.img(image)], capture_output=True, text=True)
            dev = r.stdout.strip() if r.returncode == 0 else None
            if not dev:
                missing = "losetup refused: " + (r.stderr.strip() or "?")
        if missing:
            speed.missing = size_aim.missing = missing
            self.add(speed, l0)
            self.add(size_aim, l0)
            return
        try:
            stat = "/sys/block/%s/stat" % os.path.basename(dev)
            with open("/sys/block/%s/size" % os.path.basename(dev)) as f:
                dev_size = int(f.read()) * 512

            def sectors_read():
                with open(stat) as f:
                    return int(f.read().split()[2])

            def counted(run):
                def go():
                    s0 = sectors_read()
                    r = run()
                    return r, (sectors_read() - s0) * 512
                return go

            o, d = interleave(self.pairs, [counted(self.ours(dev, "deep")),
                                           counted(lambda: run_child(["dd", "if=" + dev, "of=/dev/null", "bs=4M",
                                                                      "iflag=direct"]))], self.clean_cold)
        finally:
            subprocess.run(["losetup", "-d", dev])
            self.clean()
        missing = failure(ours=o, dd=d)
        if missing:
            speed.missing = size_aim.missing = missing
            self.add(speed, l0)
            self.add(size_aim, l0)
            return
        speed.figures.append(("cold", median_ratio([r.wall for r, _ in d], [r.wall for r, _ in o])))
        speed.detail = "%.3f / %.3f s" % (statistics.median(r.wall for r, _ in o), statistics.median(r.wall for r, _ in d))
        size_aim.figures.append(("", statistics.median(b for _, b in o) / dev_size))
        size_aim.detail = "%.1f / %.1f MiB (device's sectors read; the process's read_bytes %.1f MiB; dd %.1f MiB)" % (
            statistics.median(b for _, b in o) / MIB, dev_size / MIB,
            statistics.median(r.read_bytes for r, _ in o) / MIB, statistics.median(b for _, b in d) / MIB)
        speed.n = size_aim.n = str(self.pairs)
        self.add(speed, l0)
        self.add(size_aim, l0)

    def raw_cpu(self):
        image = "raw.img"
        aim = Aim("raw_cpu", "deep scan of %s, CPU time (user + sys) vs `cat`'s, warm" % image, False, 1.5)
        l0 = load()
        aim.missing = self.have(image, "cat")
        if not aim.missing:
            warm(self.img(image))
            o, c = interleave(self.pairs, [self.ours(image, "deep"), lambda: run_child(["cat", self.img(image)])],
                              self.clean)
            self.clean()
            aim.missing = failure(ours=o, cat=c)
        if not aim.missing:
            aim.figures.append(("", median_ratio([r.cpu for r in o], [r.cpu for r in c])))
            aim.detail = "%.3f / %.3f s CPU (wall %.3f / %.3f s)" % (
                statistics.median(r.cpu for r in o), statistics.median(r.cpu for r in c),
                statistics.median(r.wall for r in o), statistics.median(r.wall for r in c))
            aim.n = str(self.pairs)
        self.add(aim, l0)

    def bench_program(self, name, args, runs):
        exe = os.path.join(self.build, "bench", name)
        if not os.path.exists(exe):
            return None, "%s not built" % name
        texts = []
        for _ in range(runs):
            r = subprocess.run([exe, *args], capture_output=True, text=True, cwd=self.scratch)
            if r.returncode != 0:
                return None, "%s failed (%d): %s" % (name, r.returncode, r.stderr.strip()[-200:])
            texts.append(r.stdout)
        return texts, ""

    def results_page(self):
        aim = Aim("results_page", "result page: collect + group 1M records vs reading the record file", False, 2.0)
        l0 = load()
        self.clean()
        texts, aim.missing = self.bench_program("bench_results_model", ["1000000"], self.tool_runs)
        if texts:
            rows = [(find_row(t, "step", lambda s: s == "collect + group"),
                     find_row(t, "step", lambda s: s.startswith("read the record file"))) for t in texts]
            if any(a is None or b is None for a, b in rows):
                aim.missing = "bench_results_model's table has no 'collect + group' row"
            else:
                aim.figures.append(("", statistics.median(number(a["vs reading"]) for a, _ in rows)))
                aim.detail = "%.3f / %.3f s" % (statistics.median(number(a["seconds"]) for a, _ in rows),
                                                statistics.median(number(b["seconds"]) for _, b in rows))
                aim.n = "%d runs" % len(texts)
        self.clean()
        self.add(aim, l0)

    def list_fill(self):
        aim = Aim("list_fill", "list control: fill 1M rows vs a plain vector", False, 2.0)
        l0 = load()
        self.clean()
        texts, aim.missing = self.bench_program("bench_controls", ["1000000"], self.tool_runs)
        if texts:
            rows = [find_row(t, "measure", lambda s: s.startswith("fill ")) for t in texts]
            if any(r is None for r in rows):
                aim.missing = "bench_controls' table has no 'fill' row"
            else:
                aim.figures.append(("", statistics.median(number(r["ratio"]) for r in rows)))
                aim.detail = "%.1f / %.1f ms (each the best of 3)" % (
                    statistics.median(number(r["control"]) for r in rows),
                    statistics.median(number(r["plain"]) for r in rows))
                aim.n = "%d runs" % len(texts)
        self.clean()
        self.add(aim, l0)

    def preview(self, rounds=11):
        """The Word row is the aim; the photo's and the PDFs' rows follow as their own aims (the
        bench program holds each to the same limit)."""
        l0 = load()
        self.clean()
        texts, missing = self.bench_program("bench_preview", [str(rounds)], 1)
        found = []
        if texts:
            for table in md_tables(texts[0]):
                found += [r for r in table if "file" in r and "ratio" in r]
        docx = [r for r in found if r["file"].lower().endswith(".docx")]
        aim = Aim("docx_preview", "docx preview vs its parts alone (extraction + the converter)", False, 1.5)
        aim.missing = missing or ("" if docx else "bench_preview's table has no .docx row")
        rows = [(aim, docx[0])] if docx else []
        slug = lambda r: re.sub(r"\W+", "_", r.get("kind", r["file"]).lower()).strip("_")  # noqa: E731
        others = [(Aim("preview_" + slug(r), "%s preview (%s) vs its parts alone"
                       % (os.path.splitext(r["file"])[1][1:], r.get("kind", "")), False, 1.5), r)
                  for r in found if not r["file"].lower().endswith(".docx")]
        for a, r in rows + others:
            a.figures.append(("", number(r["ratio"])))
            a.detail = "%s / %s ms (converter alone %s ms)" % (r.get("select to shown ms", "?"),
                                                              r.get("parts ms", "?"),
                                                              r.get("converter/decoder into the box ms", "?"))
            a.n = "%d rounds" % rounds
        self.clean()
        self.add(aim, l0)
        for a, _ in others:
            self.add(a, l0)

    def run_all(self):
        """Every aim's row, in the order of the table."""
        self.deep_many()
        self.quick("ntfs_many.img", "quick_many", "quick NTFS scan of ntfs_many.img vs `ntfsundelete -s`")
        self.quick("ntfs.img", "quick_small", "quick NTFS scan of ntfs.img (the small image) vs `ntfsundelete -s`")
        self.recover()
        self.blockdev()
        self.raw_cpu()
        self.results_page()
        self.list_fill()
        self.preview()
        return self.aims
