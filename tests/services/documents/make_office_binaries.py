#!/usr/bin/python3
"""Writes small binary Office files for the converter tests.

  make_office_binaries.py doc OUT TEXT     a Word 97 document (one non-complex text run)
  make_office_binaries.py ppt OUT TEXT...  a PowerPoint 97 presentation, one text atom per TEXT
  make_office_binaries.py xls OUT          a BIFF8 workbook written by xlwt (3 x 12 cells)
"""
import struct
import sys

SECTOR = 512
FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD


def compound_file(stream_name, data):
    """An OLE2 compound file holding one stream, kept out of the mini stream (>= 4096 bytes)."""
    data = data + b"\0" * max(0, 4096 - len(data))
    data += b"\0" * (-len(data) % SECTOR)
    n = len(data) // SECTOR
    fat = [FATSECT, END] + [2 + i + 1 if i + 1 < n else END for i in range(n)]
    assert len(fat) <= SECTOR // 4
    fat += [FREE] * (SECTOR // 4 - len(fat))
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
    header += struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
    header += struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, END, 0, END, 0)
    header += struct.pack("<I", 0) + struct.pack("<I", FREE) * 108

    def entry(name, kind, child, start, size):
        encoded = name.encode("utf-16-le") + b"\0\0"
        e = encoded + b"\0" * (64 - len(encoded))
        e += struct.pack("<HBB", len(encoded), kind, 1)
        e += struct.pack("<iii", -1, -1, child) + b"\0" * 16 + b"\0" * 4 + b"\0" * 16
        e += struct.pack("<IIi", start, size, 0)
        return e

    directory = entry("Root Entry", 5, 1, END, 0) + entry(stream_name, 2, -1, 2, len(data))
    directory += (b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<iii", -1, -1, -1) + b"\0" * 48) * 2
    return header + struct.pack("<128I", *fat) + directory + data


def word_document(text):
    body = text.replace("\n", "\r").encode("cp1252") + b"\r"
    fib = bytearray(1024)
    struct.pack_into("<HHHH", fib, 0, 0xA5EC, 0x00C1, 0, 0x0409)
    struct.pack_into("<H", fib, 0x0A, 0)          # not complex, not encrypted
    struct.pack_into("<II", fib, 0x18, 1024, 1024 + len(body))  # fcMin, fcMac
    struct.pack_into("<I", fib, 0x4C, len(body))  # ccpText
    return compound_file("WordDocument", bytes(fib) + body)


def record(ver_inst, kind, payload):
    return struct.pack("<HHI", ver_inst, kind, len(payload)) + payload


def presentation(texts):
    atoms = b"".join(record(0, 0x0F9F, struct.pack("<I", 1)) +
                     record(0, 0x0FA0, t.encode("utf-16-le")) for t in texts)
    slides = record(0x000F, 0x0FF0, atoms)  # slide list with text
    return compound_file("PowerPoint Document", record(0x000F, 1000, slides))


def workbook(out):
    import xlwt
    book = xlwt.Workbook()
    sheet = book.add_sheet("Sheet1")
    for r in range(3):
        for c in range(12):
            sheet.write(r, c, "r%dc%d" % (r + 1, c + 1))
    book.save(out)


if __name__ == "__main__":
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "xls":
        workbook(out)
    else:
        blob = word_document(sys.argv[3]) if kind == "doc" else presentation(sys.argv[3:])
        with open(out, "wb") as f:
            f.write(blob)
