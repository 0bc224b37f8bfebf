#!/usr/bin/env bash
# Shows that two builds find and recover the same: on the test images (BUILD/fixtures/*.img) and
# on a small carving corpus (real files made by ImageMagick, ghostscript, zip, gzip, 7z and
# ffmpeg, laid at sector boundaries between random filler), each build runs the quick and the
# deep scan through bench_recovery, lists every file and recovers it; the listings, the counts,
# and the SHA-256 of every recovered file and of every scan file must be equal.
#
# usage: scripts/same-results.sh OLD_BUILD NEW_BUILD [WORK_DIR]
#   OLD_BUILD, NEW_BUILD  build folders holding bench/bench_recovery (configured with
#                         -DCORV_BENCH=ON); the fixture images are taken from NEW_BUILD/fixtures
#                         (run "ctest -R fixtures" there first), else from OLD_BUILD/fixtures
#   WORK_DIR              scratch folder (default: NEW_BUILD/same-results), emptied first
# Exit status 0 when everything is the same, 1 when something differs (the differences are
# printed), 2 on a usage or setup error.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
work="${3:-$new/same-results}"
for b in "$old" "$new"; do
  [[ -x "$b/bench/bench_recovery" ]] || { echo "no $b/bench/bench_recovery" >&2; exit 2; }
done
rm -rf "$work"
mkdir -p "$work/corpus"

fixtures="$new/fixtures"
compgen -G "$fixtures/*.img" >/dev/null || fixtures="$old/fixtures"
compgen -G "$fixtures/*.img" >/dev/null || { echo "no fixture images in $new/fixtures or $old/fixtures" >&2; exit 2; }

# The carving corpus: one file per encoder and format, then the raw image (fixed seeds).
python3 - "$work/corpus" <<'EOF'
import os, random, shutil, subprocess, sys
out = sys.argv[1]
src = os.path.join(out, "files")
os.makedirs(src)
def run(*cmd, cwd=None):
    subprocess.run(cmd, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
convert = shutil.which("convert") or "convert"
for i, ext in enumerate(["jpg", "png", "gif", "bmp", "tif", "jpg", "png"]):
    run(convert, "-size", "%dx%d" % (160 + 40 * i, 120 + 30 * i), "-seed", str(7 + i),
        "plasma:fractal", os.path.join(src, "picture%d.%s" % (i, ext)))
text = os.path.join(out, "text.txt")
with open(text, "w") as f:
    for i in range(400):
        f.write("line %d of the sample text, the same on every run\n" % i)
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", os.path.join(src, "doc.pdf"),
    "-c", "/Helvetica findfont 20 scalefont setfont 72 700 moveto (same results) show showpage")
run("zip", "-q", "-X", os.path.join(src, "archive.zip"), "text.txt", cwd=out)
with open(os.path.join(src, "text.gz"), "wb") as f:
    subprocess.run(["gzip", "-n", "-9", "-c", text], check=True, stdout=f)
if shutil.which("7z"):
    run("7z", "a", "-bd", "-y", os.path.join(src, "archive.7z"), text)
if shutil.which("ffmpeg"):
    for ext in ["wav", "mp3", "avi"]:
        lavfi = "sine=frequency=440:duration=1" if ext != "avi" else "testsrc=duration=1:size=64x48:rate=5"
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", lavfi, "-fflags", "+bitexact",
            os.path.join(src, "media." + ext))
rnd = random.Random(28)
with open(os.path.join(out, "raw.img"), "wb") as img:
    pos = 0
    for name in sorted(os.listdir(src)):
        gap = rnd.randrange(1, 65) * 512
        img.write(rnd.randbytes(gap))
        with open(os.path.join(src, name), "rb") as f:
            data = f.read()
        img.write(data)
        pos += gap + len(data)
        pad = (-pos) % 512  # the file's last sector is zero after its end
        img.write(bytes(pad))
        pos += pad
    img.write(rnd.randbytes(64 * 512))
EOF

images=("$fixtures"/*.img "$work/corpus/raw.img")

# One build's results: per image and mode the counts, the listing and the recovered files'
# SHA-256 (by the listing's order), into $work/<tag>.
results() {
  local build="$1" tag="$2" img name mode dir
  mkdir -p "$work/$tag"
  for img in "${images[@]}"; do
    name="$(basename "$img" .img)"
    for mode in quick deep; do
      dir="$work/$tag/$name.$mode"
      mkdir -p "$dir/recovered" "$dir/home"
      "$build/bench/bench_recovery" --image "$img" --mode "$mode" --list "$dir/list.tsv" \
        --recover "$dir/recovered" --data-home "$dir/home" >"$dir/out.txt" 2>"$dir/err.txt" || true
      # The recovered files' paths name the build's own scratch folder.
      sed -i "s|$dir/recovered/||" "$dir/list.tsv" 2>/dev/null || true
      # Times, memory and bytes read differ from run to run; what was found does not.
      grep -E '^(result|files|deleted_files|folders|recovered|recover_failed|recovered_bytes)=' \
        "$dir/out.txt" >"$dir/counts.txt" || true
      (cd "$dir/recovered" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) \
        >"$dir/recovered.sha256"
      # The scan files, named without the minute they were made in; the scan history ("config")
      # holds times and is left out.
      (cd "$dir/home" && find . -type f ! -name config -print0 | sort -z | xargs -0 -r sha256sum |
        sed -E 's/_[0-9]{12}//') >"$dir/scanfiles.sha256"
      rm -rf "$dir/recovered" "$dir/home"
      rm -f "$dir/out.txt"
    done
  done
}

results "$old" old &
results "$new" new &
wait

status=0
for d in "$work"/old/*; do
  name="$(basename "$d")"
  for f in counts.txt list.tsv recovered.sha256 scanfiles.sha256; do
    if [[ ! -e "$d/$f" && ! -e "$work/new/$name/$f" ]]; then continue; fi
    if ! cmp -s "$d/$f" "$work/new/$name/$f"; then
      echo "DIFFERS: $name/$f"
      diff "$d/$f" "$work/new/$name/$f" | head -20 || true
      status=1
    fi
  done
done
files=$(cat "$work"/new/*/recovered.sha256 | wc -l)
scans=$(cat "$work"/new/*/scanfiles.sha256 | wc -l)
listed=$(cat "$work"/new/*/list.tsv 2>/dev/null | wc -l)
echo "${#images[@]} images x quick, deep: $listed listed files, $files recovered files, $scans scan files compared"
if [[ $status -eq 0 ]]; then echo "same results"; else echo "results differ"; fi
exit $status
