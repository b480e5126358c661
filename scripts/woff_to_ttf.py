#!/usr/bin/python3
"""Unpacks a WOFF 1.0 font into a plain TrueType/OpenType file: woff_to_ttf.py IN.woff OUT.ttf"""
import struct
import sys
import zlib


def unpack(data: bytes) -> bytes:
    signature, flavor, _length, num_tables = struct.unpack(">4sIIH", data[:14])
    if signature != b"wOFF":
        raise ValueError("not a WOFF 1.0 file")
    tables = []
    for i in range(num_tables):
        tag, offset, comp_len, orig_len, checksum = struct.unpack(
            ">4sIIII", data[44 + 20 * i: 64 + 20 * i])
        raw = data[offset: offset + comp_len]
        table = zlib.decompress(raw) if comp_len < orig_len else raw
        if len(table) != orig_len:
            raise ValueError(f"table {tag!r} has the wrong length")
        tables.append((tag, checksum, table))
    tables.sort(key=lambda t: t[0])
    entry_selector = max(n for n in range(16) if (1 << n) <= num_tables)
    search_range = (1 << entry_selector) * 16
    out = bytearray(struct.pack(">IHHHH", flavor, num_tables, search_range, entry_selector,
                                num_tables * 16 - search_range))
    offset = 12 + 16 * num_tables
    body = bytearray()
    head_at = None
    for tag, checksum, table in tables:
        if tag == b"head":
            head_at = offset + len(body)
        out += struct.pack(">4sIII", tag, checksum, offset + len(body), len(table))
        body += table + b"\0" * (-len(table) % 4)
    out += body
    if head_at is not None:
        # checkSumAdjustment is computed over the whole file with the field itself zeroed.
        out[head_at + 8: head_at + 12] = b"\0\0\0\0"
        total = sum(struct.unpack(f">{len(out) // 4}I", out)) & 0xFFFFFFFF
        out[head_at + 8: head_at + 12] = struct.pack(">I", (0xB1B0AFBA - total) & 0xFFFFFFFF)
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as src:
        font = unpack(src.read())
    with open(sys.argv[2], "wb") as dst:
        dst.write(font)
