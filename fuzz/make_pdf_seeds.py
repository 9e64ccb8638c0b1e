#!/usr/bin/env python3
# Small PDFs for the whole-file fuzz target: a page tree with inherited
# resources, forms, every filter the reader decodes, a cross-reference
# stream and object streams (through qpdf), and a damaged table.
import os, subprocess, zlib, base64, sys
from seed_pdf import pdf, stream

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus_pdf")
os.makedirs(out, exist_ok=True)

content = b"q 1 0 0 RG 0 0 50 50 re f /F Do Q BT /T 12 Tf 10 10 Td (Hi) Tj ET"
def rle(data):
    r = b""
    for i in range(0, len(data), 128):
        c = data[i:i + 128]
        r += bytes([len(c) - 1]) + c
    return r + b"\x80"
filters = {
    b"/FlateDecode": zlib.compress(content),
    b"/ASCIIHexDecode": content.hex().encode() + b">",
    b"/ASCII85Decode": base64.a85encode(content) + b"~>",
    b"/RunLengthDecode": rle(content),
    b"[/ASCIIHexDecode /FlateDecode]": zlib.compress(content).hex().encode() + b">",
}
for n, (f, data) in enumerate(filters.items()):
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /F 5 0 R >> /Font << /T 6 0 R >> >> /MediaBox [0 0 200 200] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Rotate 90 /CropBox [10 10 150 150] >>",
        stream(b"/Filter " + f, data),
        stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /F 5 0 R >> >>", b"0 0 5 5 re f /F Do"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    open(os.path.join(out, "filter%d.pdf" % n), "wb").write(pdf(objs))

# A page tree two levels deep, one kid missing, a loop back to the root.
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R 2 0 R] /Count 4 /MediaBox [0 0 100 100] >>",
    b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
    b"<< /Type /Page /Parent 2 0 R /Contents [7 0 R 7 0 R] /UserUnit 2 >>",
    b"<< /Type /Page /Parent 3 0 R /Contents 7 0 R /Resources << /ExtGState << /G << /CA 0.5 >> >> >> >>",
    b"<< /Type /Page /Parent 3 0 R /Contents 8 0 R /MediaBox [0 0 1e40 -5] >>",
    stream(b"", b"/G gs 0 0 10 10 re f"),
    stream(b"/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01"),
]
open(os.path.join(out, "tree.pdf"), "wb").write(pdf(objs))
# The same with its table pointing at the wrong places.
b = pdf(objs)
open(os.path.join(out, "badxref.pdf"), "wb").write(b.replace(b" 00000 n", b" 00001 n").replace(b"startxref\n", b"startxref\n1"))

# Cross-reference stream and object streams, through qpdf.
src = os.path.join(out, "filter0.pdf")
for name, args in {"objstm.pdf": ["--object-streams=generate"],
                   "qdf.pdf": ["--qdf", "--object-streams=preserve"],
                   "linear.pdf": ["--linearize"]}.items():
    subprocess.run(["qpdf", *args, src, os.path.join(out, name)], check=False)
