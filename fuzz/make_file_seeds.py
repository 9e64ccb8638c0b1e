#!/usr/bin/env python3
# Seeds for the file-reader fuzz targets, built as the tests build their
# files: .vector documents, recovery copies, text documents (the first byte
# picks the kind), package paths and names under /web/.
import base64, os, struct, zipfile, io, zlib
from seed_pdf import pdf, stream

here = os.path.dirname(os.path.abspath(__file__))

def put(folder, name, data):
    d = os.path.join(here, folder)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

# ---- .vector: a PDF whose /Norvanta stream holds the document, zlib'd
DOC = b'{"format":"zar-quillbay","pages":[{"w":100}]}'
def vector(doc):
    return pdf([b"<< /Type /Catalog /Pages 2 0 R /Norvanta 4 0 R >>",
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
                stream(b"/Type /Norvanta", zlib.compress(doc, 9))])
put("corpus_vector", "doc", vector(DOC))
put("corpus_vector", "two_pages", vector(b'{"format":"zar-quillbay","pages":[{"w":100},{"w":200,"h":50}]}'))
put("corpus_vector", "not_ours", vector(b'{"format":"other"}'))

# ---- recovery copies: {"info":<info>\n,"doc":<document>\n,"end":<bytes>}
def sealed(info, doc):
    return b'{"info":' + info + b'\n,"doc":' + doc + b'\n,"end":%d}' % len(doc)
put("corpus_recovery", "plain", sealed(b'{"name":"Alpha","at":"2026-02-01T00:00:00Z"}', b'{"x":1}'))
put("corpus_recovery", "pics", sealed(b'{"name":"Pics","pics":["p1","p2"],"orig":{"path":"/tmp/a.mirvo"}}', DOC))
put("corpus_recovery", "short", sealed(b'{"name":"Gamma"}', b'{"c":3}')[:-2] + b'6}')

# ---- text documents
def zipped(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()
def odt(body):
    return zipped([("mimetype", "application/vnd.oasis.opendocument.text"),
                   ("content.xml", '<?xml version="1.0" encoding="UTF-8"?><office:document-content '
                    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>'
                    + body + "</office:text></office:body></office:document-content>")])
def word_doc(text):
    word = bytearray(4096)
    table = bytearray(4096)
    struct.pack_into("<HH", word, 0, 0xA5EC, 0x00C1)
    struct.pack_into("<H", word, 0x0A, 0x0200)  # the table stream is 1Table
    text_at = 2048
    word[text_at:text_at + len(text)] = text
    struct.pack_into("<I", word, 0x4C, len(text))
    plc = struct.pack("<IIHIH", 0, len(text), 0, 0x40000000 | (text_at * 2), 0)
    clx = b"\x02" + struct.pack("<I", len(plc)) + plc
    table[0:len(clx)] = clx
    struct.pack_into("<II", word, 0x1A2, 0, len(clx))
    header = bytearray(512)
    header[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<I", header, 0x2C, 1)
    struct.pack_into("<I", header, 0x30, 1)
    struct.pack_into("<I", header, 0x38, 4096)
    struct.pack_into("<I", header, 0x3C, 0xFFFFFFFE)
    struct.pack_into("<I", header, 0x44, 0xFFFFFFFE)
    struct.pack_into("<I", header, 0x4C, 0)
    for i in range(1, 109):
        struct.pack_into("<I", header, 0x4C + 4 * i, 0xFFFFFFFF)
    fat = bytearray(b"\xff" * 512)
    struct.pack_into("<II", fat, 0, 0xFFFFFFFD, 0xFFFFFFFE)
    for s in range(2, 18):
        struct.pack_into("<I", fat, 4 * s, 0xFFFFFFFE if s in (9, 17) else s + 1)
    d = bytearray(512)
    def entry(i, name, typ, start, size, left, right, child):
        at = i * 128
        for k, c in enumerate(name):
            struct.pack_into("<H", d, at + 2 * k, ord(c))
        struct.pack_into("<H", d, at + 0x40, (len(name) + 1) * 2)
        d[at + 0x42] = typ
        d[at + 0x43] = 1
        struct.pack_into("<iii", d, at + 0x44, left, right, child)
        struct.pack_into("<II", d, at + 0x74, start, size)
    entry(0, "Root Entry", 5, 0xFFFFFFFE, 0, -1, -1, 1)
    entry(1, "WordDocument", 2, 2, 4096, -1, 2, -1)
    entry(2, "1Table", 2, 10, 4096, -1, -1, -1)
    struct.pack_into("<iii", d, 3 * 128 + 0x44, -1, -1, -1)
    return bytes(header + fat + d + word + table)
def web_archive(html):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0"><dict><key>WebMainResource</key><dict>\n<key>WebResourceData</key><data>'
            + base64.b64encode(html.encode()).decode() + '</data>\n'
            '<key>WebResourceMIMEType</key><string>text/html</string>\n'
            '<key>WebResourceTextEncodingName</key><string>UTF-8</string>\n'
            '<key>WebResourceURL</key><string>https://example.com/</string>\n</dict></dict></plist>').encode()
# The first byte picks: 0 RTF, 1 HTML, 2 ODT, 3 Word 97, 4 web archive.
put("corpus_docs", "rtf", b"\x00" + rb"{\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Helvetica;}}{\*\generator x;}caf\'e9\par \uc1\u8364? euro}")
put("corpus_docs", "rtf_open", b"\x00" + rb"{\rtf1 open and never closed")
put("corpus_docs", "html", b"\x01<html><head><style>p{}</style><script>x()</script></head><body><h1>T</h1><p>a &amp; b</p></body></html>")
put("corpus_docs", "odt", b"\x02" + odt('<text:h>Title</text:h><text:p>a<text:s text:c="2"/>b<text:tab/>c</text:p>'))
put("corpus_docs", "doc", b"\x03" + word_doc(b"Hello\rWorld\r"))
put("corpus_docs", "webarchive", b"\x04" + web_archive("<html><body><p>From the web</p></body></html>"))

# ---- package paths and web names
for i, p in enumerate(["pics/a.png", "fonts/x/y.ttf", "./a/./b.png", "a//b", "../up.png", "a/../../b", "/abs"]):
    put("corpus_package", "p%d" % i, p)
for i, p in enumerate(["doc.html", "app.js", "sub/in.css", "out.html", "up/secret.txt", "same.html", "..", ".hidden"]):
    put("corpus_web", "w%d" % i, p)

# ---- saved documents' previews: the first byte picks the piece size of the
# loader's stream; bit 7 set keeps the bytes as they are, else the preview
# head comes first (fuzz/quicklook_fuzz.cpp).
PREVIEW_HEAD = b'{"format":"zar-quillbay","preview":"data:image/'
def preview(name, subtype):
    with open(os.path.join(here, "..", "tests", "fixtures", "pictures", name), "rb") as f:
        return subtype + b";base64," + base64.b64encode(f.read()) + b'","pages":[]}'
put("corpus_quicklook", "jpeg", b"\x03" + preview("split.jpg", b"jpeg"))
put("corpus_quicklook", "png", b"\x00" + preview("split.png", b"png"))
put("corpus_quicklook", "alpha", b"\x7f" + preview("alpha.png", b"png"))
put("corpus_quicklook", "whole", b"\x81" + PREVIEW_HEAD + preview("split.jpg", b"jpeg"))
put("corpus_quicklook", "no_quote", b"\x01jpeg;base64,/9j/4AAQ")
