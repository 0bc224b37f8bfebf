#!/usr/bin/env python3
"""Writes a disk image as a sparse fuzz input for the whole-image fuzzers: a u32 image size, then
chunks of (u32 offset, u16 length, bytes) for the non-zero parts (runs of zeros of 64 bytes or
more are left out). Ranges given with --drop OFFSET:LENGTH (bytes, hex or decimal) are left out
too: data the engines never read ($LogFile, $UpCase) only slows the fuzzer down.

usage: make_image_seed.py IMAGE OUTPUT [--drop OFFSET:LENGTH ...]
"""
import argparse
import struct

ap = argparse.ArgumentParser()
ap.add_argument("image")
ap.add_argument("output")
ap.add_argument("--drop", action="append", default=[])
args = ap.parse_args()
data = bytearray(open(args.image, "rb").read())
for d in args.drop:
    off, length = (int(x, 0) for x in d.split(":"))
    data[off:off + length] = bytes(min(length, max(0, len(data) - off)))
out = bytearray(struct.pack("<I", len(data)))
i, n = 0, len(data)
while i < n:
    if data[i] == 0:
        i += 1
        continue
    start = end = i
    zeros = 0
    while end < n and end - start < 0xFFFF:
        zeros = zeros + 1 if data[end] == 0 else 0
        end += 1
        if zeros >= 64:
            break
    end -= zeros
    out += struct.pack("<IH", start, end - start) + data[start:end]
    i = end
open(args.output, "wb").write(out)
print("%s: %d bytes of image, %d bytes of input" % (args.output, n, len(out)))
