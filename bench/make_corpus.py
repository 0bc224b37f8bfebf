#!/usr/bin/env python3
"""Makes the benchmark corpus from real files made by real encoders.

usage: make_corpus.py OUTDIR [--size 2G] [--raw-size 1G] [--many-files 100000]
                      [--populate PATH] [--jobs N] [--growth 256M,2G]

Files: ImageMagick (jpg, png, gif, bmp, tif), ffmpeg (mp3, wav, avi, mp4, mkv, flv), zip, 7z,
gzip, LibreOffice documents when soffice is installed, PDFs. Images made in OUTDIR:

  fat32.img        FAT32 (mkfs.fat + mtools), nested folders, about half of the files deleted
                   (single files and whole folders, by mdel/mdeltree)
  ntfs.img         NTFS (mkntfs + ntfs_populate on libntfs-3g), the same tree and deletions
  ntfs_damaged.img ntfs.img with its first MFT records and their mirror overwritten
  ntfs_many.img    NTFS holding --many-files small files, a quarter of them deleted
  raw.img          the same files at sector boundaries between random filler (each file's last
                   sector zero after its end, as a file system writes it), no file system
  raw_<size>.img   raw images for the growth check (--growth)

Each IMAGE has IMAGE.truth.tsv: path, type, size, sha256, state (live, deleted, lost),
start_sector (512-byte sectors; "-" where unknown). Everything follows from fixed seeds.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
import make_content  # noqa: E402  (its PDF writer and text blocks)

CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
SECTOR = 512


def parse_size(text):
    text = text.strip().upper().rstrip("B").rstrip("I")
    mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
    if text and text[-1] in mult:
        return int(float(text[:-1]) * mult[text[-1]])
    return int(text)


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd[:6]), r.stderr.decode(errors="replace")[-2000:]))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


# ------------------------------------------------------------------ encoders

def img(seed, w, h, ext, extra=()):
    def make(out):
        run([CONVERT, "-size", "%dx%d" % (w, h), "-seed", str(seed), "plasma:fractal",
             "-blur", "0x%d" % (seed % 3), *extra, out])
    return make


def ffmpeg(args):
    def make(out):
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args, out])
    return make


def video(seed, ext, seconds, vcodec, acodec):
    rnd = random.Random(seed)
    size = rnd.choice(["320x240", "640x360", "854x480"])
    src = rnd.choice(["testsrc2", "mandelbrot", "smptehdbars", "rgbtestsrc"])
    return ffmpeg(["-f", "lavfi", "-i", "%s=size=%s:rate=25" % (src, size),
                   "-f", "lavfi", "-i", "sine=frequency=%d" % (200 + seed % 800),
                   "-t", str(seconds), "-c:v", *vcodec, "-c:a", *acodec,
                   "-metadata", "title=bench %d" % seed])


def audio(seed, ext, seconds):
    freq = 110 + (seed * 37) % 900
    src = "sine=frequency=%d:duration=%d" % (freq, seconds)
    if seed % 2:
        src = "anoisesrc=color=pink:seed=%d:amplitude=0.3:duration=%d" % (seed, seconds)
    codec = ["-c:a", "pcm_s16le"] if ext == "wav" else ["-c:a", "libmp3lame", "-b:a", "192k"]
    return ffmpeg(["-f", "lavfi", "-i", src, "-ac", "2", "-ar", "44100", *codec,
                   "-metadata", "title=bench %d" % seed])


def archive(seed, ext, tmpdir, members):
    def make(out):
        work = os.path.join(tmpdir, "arc%d" % seed)
        os.makedirs(work, exist_ok=True)
        names = []
        rnd = random.Random(seed)
        for i in range(members):
            name = os.path.join(work, "part%02d.txt" % i)
            with open(name, "wb") as f:
                f.write(make_content.text_block(seed * 100 + i, rnd.randrange(20000, 400000)))
            names.append(name)
            if i % 3 == 2:  # some incompressible members too
                raw = os.path.join(work, "blob%02d.bin" % i)
                with open(raw, "wb") as f:
                    f.write(rnd.randbytes(rnd.randrange(10000, 600000)))
                names.append(raw)
        if ext == "zip":
            run(["zip", "-q", "-j", "-X", out, *names])
        elif ext == "7z":
            run(["7z", "a", "-bd", "-y", out, *names])
        else:
            tar = os.path.join(work, "all.tar")
            run(["tar", "-cf", tar, "-C", work, *[os.path.basename(n) for n in names]])
            with open(out, "wb") as f:
                subprocess.run(["gzip", "-n", "-c", tar], check=True, stdout=f)
        shutil.rmtree(work)
    return make


def pdf(seed, pages):
    def make(out):
        with open(out, "wb") as f:
            f.write(make_content.pdf(seed, pages))
    return make


def office(seed, ext, tmpdir):
    def make(out):
        work = os.path.join(tmpdir, "doc%d" % seed)
        os.makedirs(work, exist_ok=True)
        src = os.path.join(work, "document%d.txt" % seed)
        with open(src, "wb") as f:
            f.write(make_content.text_block(seed, 20000 + seed % 50000))
        run(["soffice", "--headless", "--convert-to", ext, "--outdir", work, src])
        shutil.move(os.path.join(work, "document%d.%s" % (seed, ext)), out)
        shutil.rmtree(work)
    return make


# What a folder of a user's disk holds: (folder, name pattern, extension, maker factory).
def plan_files(total_bytes, tmpdir):
    """A list of (category, extension, maker, expected size) adding up to about total_bytes."""
    rnd = random.Random(2024)
    kinds = [
        # weight, category, ext, factory(seed) -> (maker, rough size)
        (14, "Photos", "jpg", lambda s: (img(s, rnd.choice([1024, 1600, 2048]), rnd.choice([768, 1200, 1536]), "jpg",
                                             ["-quality", str(80 + s % 15)]), 900_000)),
        (5, "Photos", "png", lambda s: (img(s, rnd.choice([320, 640, 800]), rnd.choice([240, 480, 600]), "png",
                                            ["-blur", "0x2"]), 900_000)),
        (4, "Pictures", "gif", lambda s: (img(s, rnd.choice([320, 480, 640]), rnd.choice([240, 360, 480]), "gif",
                                              ["-colors", "128"]), 250_000)),
        (3, "Pictures", "bmp", lambda s: (img(s, rnd.choice([640, 800, 1024]), rnd.choice([480, 600, 768]), "bmp",
                                              ["-type", "TrueColor"]), 1_600_000)),
        (3, "Pictures", "tif", lambda s: (img(s, rnd.choice([640, 800]), rnd.choice([480, 600]), "tif",
                                              ["-compress", "lzw"]), 1_200_000)),
        (8, "Music", "mp3", lambda s: (audio(s, "mp3", rnd.randrange(20, 150)), 2_000_000)),
        (4, "Music", "wav", lambda s: (audio(s, "wav", rnd.randrange(5, 40)), 3_500_000)),
        (3, "Videos", "avi", lambda s: (video(s, "avi", rnd.randrange(3, 12), ["mpeg4", "-q:v", "4"],
                                              ["libmp3lame"]), 3_000_000)),
        (4, "Videos", "mp4", lambda s: (video(s, "mp4", rnd.randrange(3, 15), ["libx264", "-preset", "veryfast", "-b:v", "2M"],
                                              ["aac"]), 3_000_000)),
        (3, "Videos", "mkv", lambda s: (video(s, "mkv", rnd.randrange(3, 12), ["libx264", "-preset", "veryfast", "-b:v", "2M"],
                                              ["libvorbis"]), 2_500_000)),
        (2, "Videos", "flv", lambda s: (video(s, "flv", rnd.randrange(3, 10), ["flv", "-b:v", "1M"],
                                              ["libmp3lame", "-ar", "44100"]), 1_000_000)),
        (3, "Archives", "zip", lambda s: (archive(s, "zip", tmpdir, rnd.randrange(2, 10)), 900_000)),
        (2, "Archives", "7z", lambda s: (archive(s, "7z", tmpdir, rnd.randrange(2, 10)), 700_000)),
        (2, "Archives", "gz", lambda s: (archive(s, "gz", tmpdir, rnd.randrange(2, 10)), 800_000)),
        (6, "Documents", "pdf", lambda s: (pdf(s, rnd.randrange(1, 40)), 20_000)),
    ]
    if shutil.which("soffice"):
        for ext in ("odt", "docx"):
            kinds.append((2, "Documents", ext, lambda s, e=ext: (office(s, e, tmpdir), 15_000)))
    weights = [k[0] for k in kinds]
    planned, total, seed = [], 0, 1
    while total < total_bytes:
        k = rnd.choices(kinds, weights)[0]
        maker, size = k[3](seed)
        planned.append((k[1], k[2], maker, seed))
        total += size
        seed += 1
    return planned


def make_pool(outdir, total_bytes, jobs):
    """Encodes the files into OUTDIR/pool; returns [(pool file, category, ext)]."""
    pool = os.path.join(outdir, "pool")
    tmp = os.path.join(outdir, "pool.tmp")
    os.makedirs(pool, exist_ok=True)
    os.makedirs(tmp, exist_ok=True)
    planned = plan_files(total_bytes, tmp)
    files = []

    def one(item):
        cat, ext, maker, seed = item
        out = os.path.join(pool, "%05d.%s" % (seed, ext))
        if not os.path.exists(out):
            maker(out + ".part." + ext)
            os.rename(out + ".part." + ext, out)
        return out, cat, ext

    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for r in ex.map(one, planned):
            files.append(r)
    shutil.rmtree(tmp, ignore_errors=True)
    return files


# ------------------------------------------------------------------ tree and deletions

NAMES = {
    "jpg": "IMG_%Y%m%d_{n:05d}.jpg", "png": "Screenshot {n:05d}.png", "gif": "animation_{n:05d}.gif",
    "bmp": "scan_{n:05d}.bmp", "tif": "photo_scan_{n:05d}.tif", "mp3": "Track {n:05d} - recording.mp3",
    "wav": "voice_memo_{n:05d}.wav", "avi": "holiday_clip_{n:05d}.avi", "mp4": "VID_%Y%m%d_{n:05d}.mp4",
    "mkv": "episode_{n:05d}.mkv", "flv": "stream_capture_{n:05d}.flv", "zip": "project_backup_{n:05d}.zip",
    "7z": "old_archive_{n:05d}.7z", "gz": "logs_{n:05d}.tar.gz", "pdf": "invoice_{n:05d}.pdf",
    "odt": "letter_draft_{n:05d}.odt", "docx": "report_final_{n:05d}.docx",
}
SUBFOLDERS = ["2019", "2020", "2021", "2022", "2023"]
DEEPER = ["Holiday in Spain", "Family", "Work projects", "Misc", "Archive copies"]


def layout(files):
    """Assigns each pool file a path in nested folders; returns [(path, pool file)] and folders."""
    rnd = random.Random(77)
    entries, folders = [], set()
    for n, (src, cat, ext) in enumerate(files, 1):
        year = rnd.choice(SUBFOLDERS)
        depth = rnd.random()
        parts = [cat, year]
        if depth > 0.4:
            parts.append(rnd.choice(DEEPER))
        if depth > 0.8:
            parts.append("Set %d" % rnd.randrange(1, 6))
        for i in range(1, len(parts) + 1):
            folders.add("/" + "/".join(parts[:i]))
        name = NAMES[ext].replace("%Y%m%d", "2%03d%02d%02d" % (rnd.randrange(10, 24), rnd.randrange(1, 13),
                                                                rnd.randrange(1, 29))).format(n=n)
        entries.append(("/" + "/".join(parts) + "/" + name, src))
    return entries, sorted(folders, key=lambda p: (p.count("/"), p))


def choose_deletions(entries, folders):
    """About half of the files: a few whole folders, then single files."""
    rnd = random.Random(99)
    deep = [f for f in folders if f.count("/") >= 3]
    rnd.shuffle(deep)
    trees, covered = [], set()
    target = len(entries) // 2
    for f in deep:
        if any(f == t or f.startswith(t + "/") for t in trees):
            continue
        inside = [p for p, _ in entries if p.startswith(f + "/")]
        if len(covered) + len(inside) > target * 0.4:
            continue
        trees.append(f)
        covered.update(inside)
    singles = [p for p, _ in entries if p not in covered]
    rnd.shuffle(singles)
    singles = sorted(singles[:max(0, target - len(covered))])
    deleted = covered | set(singles)
    return trees, singles, deleted


def write_truth(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        f.write("path\ttype\tsize\tsha256\tstate\tstart_sector\n")
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")


def tree_truth(entries, folders, deleted_files, deleted_trees, info):
    rows = []
    for d in folders:
        gone = any(d == t or d.startswith(t + "/") for t in deleted_trees)
        rows.append((d, "dir", 0, "-", "deleted" if gone else "live", "-"))
    for p, src in entries:
        size, sha = info[src]
        rows.append((p, "file", size, sha, "deleted" if p in deleted_files else "live", "-"))
    return rows


# ------------------------------------------------------------------ images

def prefill(path, size, seed):
    """A used disk's free space holds old bytes, not zeros: the image starts as random bytes
    (and is therefore not a sparse file, which would read faster than any disk)."""
    rnd = random.Random(seed)
    chunk = 16 << 20
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(chunk, left)
            f.write(rnd.randbytes(n))
            left -= n


def make_fat(img, size, entries, folders, trees, singles, stage):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC=os.path.join(stage, "mtoolsrc"),
               LC_ALL="C.UTF-8", TZ="UTC", SOURCE_DATE_EPOCH="1623760496")
    open(env["MTOOLSRC"], "w").close()
    prefill(img, size, 41)
    # FAT32 wants at least 65525 clusters: 4 KiB clusters when the volume is large enough.
    spc = "8" if size >= (300 << 20) else "1"
    run(["mkfs.fat", "-F", "32", "-s", spc, "--invariant", "-i", "BE5C0001", "-n", "BENCH", img], env=env)
    tree = os.path.join(stage, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    for p, src in entries:
        dst = tree + p
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        os.link(src, dst)
    tops = sorted(os.listdir(tree))
    run(["mcopy", "-s", "-Q", "-i", img, *[os.path.join(tree, t) for t in tops], "::/"], env=env)
    for t in trees:
        run(["mdeltree", "-i", img, "::" + t], env=env)
    for i in range(0, len(singles), 200):
        run(["mdel", "-i", img, *["::" + p for p in singles[i:i + 200]]], env=env)
    shutil.rmtree(tree)


def mkntfs(img, size):
    prefill(img, size, 42)
    run(["mkntfs", "-F", "-Q", "-q", "-L", "BENCH", "-s", "512", "-c", "4096", "-p", "0", "-H", "0",
         "-S", "0", img])


def populate(populate_bin, img, script_lines, stage):
    script = os.path.join(stage, os.path.basename(img) + ".script")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(script_lines) + "\n")
    run([populate_bin, img, script])
    os.remove(script)


def make_ntfs(img, size, entries, folders, trees, singles, populate_bin, stage):
    mkntfs(img, size)
    lines = ["mkdir\t" + d for d in folders]
    lines += ["write\t%s\t%s" % (p, src) for p, src in entries]
    lines += ["rmdir-r\t" + t for t in trees]
    lines += ["rm\t" + p for p in singles]
    populate(populate_bin, img, lines, stage)


def damage_ntfs(src, dst):
    """Overwrites the first 16 MFT records and the mirror: the volume no longer opens, the
    records of the user's files (from number 64 on) are intact."""
    shutil.copyfile(src, dst)
    with open(dst, "r+b") as f:
        boot = f.read(512)
        bps = struct.unpack_from("<H", boot, 11)[0]
        spc = boot[13]
        mft, mirr = struct.unpack_from("<QQ", boot, 0x30)
        raw = struct.unpack_from("<b", boot, 0x40)[0]
        rec = raw * bps * spc if raw > 0 else 1 << -raw
        cluster = bps * spc
        junk = random.Random(5).randbytes(16 * rec)
        f.seek(mft * cluster)
        f.write(junk)
        f.seek(mirr * cluster)
        f.write(junk[:4 * rec])


def make_many(image, count, outdir, populate_bin, jobs, stage):
    """count small real files (gif/png thumbnails, gzip, pdf) in folders of 500; a quarter
    deleted. Returns the truth rows."""
    small = os.path.join(outdir, "small")
    os.makedirs(small, exist_ok=True)
    makers = []
    for i in range(48):
        out = os.path.join(small, "s%02d" % i)
        if i % 4 == 0:
            makers.append((out + ".gif", img(500 + i, 24 + i, 16 + i, "gif", ["-colors", "16"])))
        elif i % 4 == 1:
            makers.append((out + ".png", img(600 + i, 16 + i, 12 + i, "png")))
        elif i % 4 == 2:
            makers.append((out + ".pdf", pdf(700 + i, 1)))
        else:
            def gz(o, s=800 + i):
                with open(o, "wb") as f:
                    subprocess.run(["gzip", "-n", "-c"], input=make_content.text_block(s, 1500 + 40 * s % 3000),
                                   check=True, stdout=f)
            makers.append((out + ".gz", gz))

    def one(m):
        if not os.path.exists(m[0]):
            m[1](m[0] + ".part" + os.path.splitext(m[0])[1])
            os.rename(m[0] + ".part" + os.path.splitext(m[0])[1], m[0])
        return m[0]

    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        smalls = list(ex.map(one, makers))
    info = {s: (os.path.getsize(s), sha256(s)) for s in smalls}
    rnd = random.Random(31)
    folders, entries = [], []
    per = 500
    for d in range((count + per - 1) // per):
        folder = "/Data/Batch %03d/Part %d" % (d // 10, d % 10)
        if d % 10 == 0:
            folders.append("/Data/Batch %03d" % (d // 10))
        folders.append(folder)
        for i in range(min(per, count - d * per)):
            src = smalls[(d * per + i) % len(smalls)]
            entries.append((folder + "/item_%06d%s" % (d * per + i, os.path.splitext(src)[1]), src))
    folders = ["/Data"] + folders
    deleted = set(p for p, _ in entries if rnd.random() < 0.25)
    # Enough room for the records, the indexes and the data.
    size = max(256 << 20, count * 12 * 1024)
    mkntfs(image, size)
    lines = ["mkdir\t" + d for d in folders]
    lines += ["write\t%s\t%s" % (p, src) for p, src in entries]
    lines += ["rm\t" + p for p in sorted(deleted)]
    populate(populate_bin, image, lines, stage)
    return tree_truth(entries, folders, deleted, [], info)


def make_raw(img, size, files, info, seed):
    """The files at sector boundaries between random filler; files are used again when the
    image is larger than the pool allows. Returns the truth rows."""
    rnd = random.Random(seed)
    rows, pos, n = [], 0, 0
    order = list(files)
    with open(img, "wb") as f:
        while True:
            src = order[n % len(order)]
            fsize, sha = info[src]
            gap = rnd.randrange(1, 257) * SECTOR
            if pos + gap + fsize + SECTOR > size:
                break
            f.write(rnd.randbytes(gap))
            pos += gap
            with open(src, "rb") as s:
                shutil.copyfileobj(s, f, 1 << 20)
            rows.append(("/%06d_%s" % (n, os.path.basename(src)), "file", fsize, sha, "lost", pos // SECTOR))
            pos += fsize
            # A file system writes a file's last sector with zeros after its end; old bytes
            # (the random filler) start at the next sector.
            pad = (-pos) % SECTOR
            f.write(bytes(pad))
            pos += pad
            n += 1
        f.write(rnd.randbytes(size - pos))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--size", default="2G")
    ap.add_argument("--raw-size", default="1G")
    ap.add_argument("--many-files", type=int, default=100000)
    ap.add_argument("--populate", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--growth", default="", help="comma-separated sizes of extra raw images")
    args = ap.parse_args()
    size = parse_size(args.size)
    raw_size = parse_size(args.raw_size)
    out = os.path.abspath(args.outdir)
    os.makedirs(out, exist_ok=True)
    stage = os.path.join(out, "stage")
    os.makedirs(stage, exist_ok=True)

    stamp = os.path.join(out, "corpus.done")
    want = "size=%d raw=%d many=%d growth=%s fill=random tail=zero\n" % (size, raw_size, args.many_files, args.growth)
    if os.path.exists(stamp) and open(stamp).read() == want:
        print("corpus up to date in", out)
        return

    free = shutil.disk_usage(out).free
    need = 3 * size + raw_size + args.many_files * 12 * 1024 + sum(parse_size(g) for g in args.growth.split(",") if g)
    if need > free * 0.8:
        sys.exit("not enough disk for --size %s: need about %d MiB, %d MiB free" % (args.size, need >> 20, free >> 20))

    # Files fill about 45% of the volumes (half of them deleted afterwards).
    print("encoding files ...", flush=True)
    files = make_pool(out, int(size * 0.45), args.jobs)
    info = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
        for src, res in zip([f[0] for f in files], ex.map(lambda f: (os.path.getsize(f[0]), sha256(f[0])), files)):
            info[src] = res
    entries, folders = layout(files)
    trees, singles, deleted = choose_deletions(entries, folders)
    rows = tree_truth(entries, folders, deleted, trees, info)
    print("%d files (%d MiB), %d deleted (%d whole folders)" %
          (len(entries), sum(v[0] for v in info.values()) >> 20, len(deleted), len(trees)), flush=True)

    print("fat32.img ...", flush=True)
    make_fat(os.path.join(out, "fat32.img"), size, entries, folders, trees, singles, stage)
    write_truth(os.path.join(out, "fat32.img.truth.tsv"), rows)
    print("ntfs.img ...", flush=True)
    make_ntfs(os.path.join(out, "ntfs.img"), size, entries, folders, trees, singles, args.populate, stage)
    write_truth(os.path.join(out, "ntfs.img.truth.tsv"), rows)
    damage_ntfs(os.path.join(out, "ntfs.img"), os.path.join(out, "ntfs_damaged.img"))
    write_truth(os.path.join(out, "ntfs_damaged.img.truth.tsv"), rows)
    print("raw.img ...", flush=True)
    pool_files = [f[0] for f in files]
    write_truth(os.path.join(out, "raw.img.truth.tsv"),
                make_raw(os.path.join(out, "raw.img"), raw_size, pool_files, info, 11))
    for g in [x for x in args.growth.split(",") if x]:
        name = "raw_%s.img" % g
        write_truth(os.path.join(out, name + ".truth.tsv"),
                    make_raw(os.path.join(out, name), parse_size(g), pool_files, info, 12))
    if args.many_files > 0:
        print("ntfs_many.img (%d files) ..." % args.many_files, flush=True)
        write_truth(os.path.join(out, "ntfs_many.img.truth.tsv"),
                    make_many(os.path.join(out, "ntfs_many.img"), args.many_files, out, args.populate,
                              args.jobs, stage))
    with open(stamp, "w") as f:
        f.write(want)
    print("corpus done in", out)


if __name__ == "__main__":
    main()
