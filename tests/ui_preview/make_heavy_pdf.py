#!/usr/bin/env python3
"""A small PDF whose one page takes the renderer a second or more: thousands of filled
rectangles in a compressed content stream.  Usage: make_heavy_pdf.py <out.pdf> [rectangles]"""
import random
import sys
import zlib

count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
rng = random.Random(5)
ops = "0.5 g\n" + "\n".join(
    "%d %d %d %d re f" % (rng.randint(0, 590), rng.randint(0, 830), rng.randint(1, 40), rng.randint(1, 40))
    for _ in range(count))
content = zlib.compress(ops.encode(), 9)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
    b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
]
out = b"%PDF-1.4\n"
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
with open(sys.argv[1], "wb") as f:
    f.write(out)
