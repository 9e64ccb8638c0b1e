#!/usr/bin/env python3
"""Large documents for bench_panels: big.html, big.odt, big.rtf and big.doc
(an OLE compound file holding a Word 97 text) in the given folder."""
import struct
import sys
import zipfile

out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/bench-panels"
para = "The quick brown fox jumps over the lazy dog, caf\u00e9 cr\u00e8me {} times. "
N = 60000

with open(f"{out}/big.html", "w", encoding="utf-8") as f:
    f.write("<html><head><style>p{color:red}</style><script>var x=1;</script></head><body>\n")
    for i in range(N):
        f.write(f"<p>{para.format(i)}<b>bold</b> <i>italic</i></p>\n")
    f.write("</body></html>\n")

with zipfile.ZipFile(f"{out}/big.odt", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
    body = "".join(f'<text:p>{para.format(i)}<text:s text:c="2"/>x</text:p>' for i in range(N))
    z.writestr("content.xml",
               '<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
               f"<office:body><office:text>{body}</office:text></office:body></office:document-content>")
    z.writestr("META-INF/manifest.xml",
               '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
               'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
               '<manifest:file-entry manifest:full-path="/" '
               'manifest:media-type="application/vnd.oasis.opendocument.text"/>'
               '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
               "</manifest:manifest>")

with open(f"{out}/big.rtf", "w", encoding="ascii") as f:
    f.write("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}\n")
    for i in range(N):
        f.write(para.format(i).replace("\u00e9", "\\'e9").replace("\u00e8", "\\'e8") + "{\\b bold} \\u8364? \\par\n")
    f.write("}\n")

# Word 97: the text once, compressed (one byte a character), after a
# 0x800-byte file information block; the piece table in 1Table.
text = "".join(para.format(i) + "\r" for i in range(N // 4)).encode("cp1252")
word = bytearray(0x800) + text
struct.pack_into("<HH", word, 0, 0xA5EC, 0x00C1)
struct.pack_into("<H", word, 0x0A, 0x0200)
struct.pack_into("<I", word, 0x4C, len(text))
struct.pack_into("<II", word, 0x18, 0x800, 0x800 + len(text))  # fcMin, fcMac for simpler readers
plc = struct.pack("<II", 0, len(text)) + struct.pack("<HIH", 0, 0x40000000 | (0x800 * 2), 0)
clx = b"\x02" + struct.pack("<I", len(plc)) + plc
table = bytearray(clx)
struct.pack_into("<II", word, 0x1A2, 0, len(clx))
pad = lambda b: bytes(b) + b"\0" * (-len(b) % 512 or 0) + (b"\0" * max(0, 4096 - len(b)))
wordS, tableS = pad(word), pad(table)
streams = [wordS, tableS]
nData = sum(len(s) // 512 for s in streams) + 1  # plus the directory
nFat = 1
while nFat * 128 < nData + nFat:
    nFat += 1
assert nFat <= 109
fat = [0xFFFFFFFF] * (nFat * 128)
for i in range(nFat):
    fat[i] = 0xFFFFFFFD
dirSector = nFat
fat[dirSector] = 0xFFFFFFFE
starts = []
s = dirSector + 1
for st in streams:
    n = len(st) // 512
    starts.append(s)
    for k in range(n):
        fat[s + k] = s + k + 1 if k + 1 < n else 0xFFFFFFFE
    s += n
header = bytearray(512)
header[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
struct.pack_into("<I", header, 0x2C, nFat)
struct.pack_into("<I", header, 0x30, dirSector)
struct.pack_into("<I", header, 0x38, 4096)
struct.pack_into("<II", header, 0x3C, 0xFFFFFFFE, 0)
struct.pack_into("<II", header, 0x44, 0xFFFFFFFE, 0)
for i in range(109):
    struct.pack_into("<I", header, 0x4C + 4 * i, i if i < nFat else 0xFFFFFFFF)
d = bytearray(512)


def entry(i, name, typ, start, size, left, right, child):
    at = i * 128
    n = name.encode("utf-16-le")
    d[at:at + len(n)] = n
    struct.pack_into("<H", d, at + 0x40, len(n) + 2)
    d[at + 0x42] = typ
    d[at + 0x43] = 1
    struct.pack_into("<iii", d, at + 0x44, left, right, child)
    struct.pack_into("<II", d, at + 0x74, start, size)


entry(0, "Root Entry", 5, 0xFFFFFFFE, 0, -1, -1, 1)
entry(1, "WordDocument", 2, starts[0], len(word), -1, 2, -1)
entry(2, "1Table", 2, starts[1], len(tableS), -1, -1, -1)  # padded: above the mini-stream cutoff
struct.pack_into("<iii", d, 3 * 128 + 0x44, -1, -1, -1)
with open(f"{out}/big.doc", "wb") as f:
    f.write(header + struct.pack(f"<{len(fat)}I", *fat) + d + wordS + tableS)
