#!/usr/bin/env python3
"""A small PDF whose one page takes the renderer a second or more: thousands of filled
rectangles in a compressed content stream.  Usage: make_heavy_pdf.py <out.pdf> [rectangles]"""
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures"))
from make_content import pdf_file  # noqa: E402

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
with open(sys.argv[1], "wb") as f:
    f.write(pdf_file(objects))
