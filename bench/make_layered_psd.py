#!/usr/bin/env python3
"""Writes a large many-layer Photoshop file quickly: N half-transparent
layers of one colour each, spread over a W x H white canvas, every channel
run-length coded, and a white merged image; with DEPTH, the layers lie
inside DEPTH normal groups, one inside the other.
   make_layered_psd.py OUT.psd W H N LAYER_W LAYER_H [DEPTH]"""
import struct
import sys


def rle_row(value, n):
    out = bytearray()
    while n > 0:
        k = min(n, 128)
        # A repeat of k is coded as 1 - k; a single byte as a literal of one.
        out += bytes([(257 - k) & 0xFF, value]) if k > 1 else bytes([0, value])
        n -= k
    return bytes(out)


def channel(value, w, h):
    row = rle_row(value, w)
    return struct.pack(">H", 1) + struct.pack(">H", len(row)) * h + row * h


def main():
    out, W, H, N, lw, lh = sys.argv[1], *map(int, sys.argv[2:7])
    depth = int(sys.argv[7]) if len(sys.argv) > 7 else 0
    records, data = bytearray(), bytearray()

    def group(name, section):
        block = b"8BIMlsct" + struct.pack(">I", 12) + struct.pack(">I", section) + b"8BIMnorm"
        pascal = bytes([len(name)]) + name
        pascal += b"\0" * (-len(pascal) % 4)
        extra = struct.pack(">I", 0) + struct.pack(">I", 0) + pascal + block
        # Four empty channels, as Photoshop writes for a group.
        chans = b"".join(struct.pack(">hI", cid, 2) for cid in (-1, 0, 1, 2))
        return struct.pack(">iiiiH", 0, 0, 0, 0, 4) + chans + b"8BIMnorm" + bytes([255, 0, 8, 0]) + \
            struct.pack(">I", len(extra)) + extra

    for _ in range(depth):
        records += group(b"</Layer group>", 3)
        data += b"\0" * 8
    for k in range(N):
        left = (k % 10) * max(1, (W - lw) // 9)
        top = (k // 10) * max(1, (H - lh) // max(1, (N - 1) // 10))
        colour = ((k * 37) % 256, (k * 91) % 256, (255 - k * 5) % 256, 160)
        chans = [channel(colour[3], lw, lh)] + [channel(c, lw, lh) for c in colour[:3]]
        name = ("layer %d" % (k + 1)).encode()
        pascal = bytes([len(name)]) + name
        pascal += b"\0" * (-len(pascal) % 4)
        extra = struct.pack(">I", 0) + struct.pack(">I", 0) + pascal
        records += struct.pack(">iiiiH", top, left, top + lh, left + lw, 4)
        for cid, c in zip((-1, 0, 1, 2), chans):
            records += struct.pack(">hI", cid, len(c))
        records += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
        for c in chans:
            data += c
    for k in range(depth):
        records += group(b"Group %d" % (depth - k), 1)
    data += b"\0" * (8 * depth)
    info = struct.pack(">h", -(N + 2 * depth)) + records + data
    info += b"\0" * (len(info) % 2)
    layers = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    row = rle_row(255, W)
    merged = struct.pack(">H", 1) + struct.pack(">H", len(row)) * (3 * H) + row * (3 * H)
    with open(out, "wb") as f:
        f.write(b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", 3, H, W, 8, 3))
        f.write(struct.pack(">I", 0) + struct.pack(">I", 0))
        f.write(struct.pack(">I", len(layers)) + layers)
        f.write(merged)


main()
