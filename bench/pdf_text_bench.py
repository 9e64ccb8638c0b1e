#!/usr/bin/env python3
"""PDF text import against outside converters, process start included.

One-page files of the pgf manual's prose pages, of lshort.pdf (Persian) and
of manuals whose fonts carry no ToUnicode maps (page 1 of six pdfTeX manuals
of texlive-pictures-doc, whose text only the fonts' glyph names tell, and of
dirtree.pdf, made by Ghostscript in Latin Modern CFF fonts) are converted in
one run, interleaved, by `norvanta --convert`,
`mutool convert -F svg` and `pdftocairo -svg`; `pdftotext` alone is the floor
for extracting text. For each tool it also reports how far the characters of
its SVG text agree with pdftotext's (multisets after NFKC, without whitespace
and bidi controls) and the mean absolute RGB difference (0-255) between
rsvg-convert's drawing of its SVG and pdftoppm's drawing of the page at
72 dpi. Inkscape's import is measured the same way when inkscape is
installed. It also counts the words pdftotext reads with a ligature's
letters (ff, fi, fl) that each tool's text holds too. Last, the peak memory
of converting the pgf manual's first 60 pages.

With --baseline, a second build of the program (an earlier commit's, say)
runs in the same rounds, so both meet the same load.

Usage: bench/pdf_text_bench.py build/release/norvanta [rounds] [--baseline OTHER/norvanta]
"""
import html
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata

PGF = "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf"
LSHORT = "/usr/share/doc/texlive-doc/latex/lshort-persian/lshort.pdf"
DOC = "/usr/share/doc/texlive-doc/"
NAMED = [DOC + "latex/" + f for f in ("aobs-tikz/aobs-tikz.pdf", "askmaps/askmaps.pdf", "asyfig/asyfig.pdf",
                                      "asypictureb/asypictureB.pdf", "binarytree/binarytree.pdf",
                                      "blochsphere/example.pdf")] + [DOC + "generic/dirtree/dirtree.pdf"]
PAGES = [(PGF, n) for n in (33, 34, 35, 121, 122, 123)] + [(LSHORT, 12)] + [(f, 1) for f in NAMED]
LIGATURE = re.compile(r"\w*(?:ff|fi|fl)\w*")
BIDI = {chr(c) for c in list(range(0x200E, 0x2010)) + list(range(0x202A, 0x202F)) + list(range(0x2066, 0x206A))}


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)


def bag(text):
    out = {}
    for c in unicodedata.normalize("NFKC", text):
        if c.isspace() or c in BIDI:
            continue
        out[c] = out.get(c, 0) + 1
    return out


def agreement(a, b):
    A, B = bag(a), bag(b)
    na, nb = sum(A.values()), sum(B.values())
    both = sum(min(n, B.get(c, 0)) for c, n in A.items())
    return 1.0 if na + nb == 0 else 2.0 * both / (na + nb)


def ligature_words(text):
    return LIGATURE.findall(unicodedata.normalize("NFKC", text))


def svg_text(svg):
    return "\n".join(html.unescape(re.sub(r"<[^>]+>", "", m)) for m in re.findall(r"<text\b[^>]*>(.*?)</text>", svg, re.S))


def png_pixels(path):
    # 8-bit grey, RGB or RGBA PNGs, decoded here so the script needs no
    # imaging module.
    import struct
    import zlib
    data = open(path, "rb").read()
    pos, w, h, raw, ctype = 8, 0, 0, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            raw += body
        pos += 12 + n
    px = zlib.decompress(raw)
    bpp = {2: 3, 6: 4, 0: 1, 4: 2}[ctype]
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    i = 0
    for _ in range(h):
        f = px[i]
        line = bytearray(px[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


def difference(a, b):
    wa, ha, ba, ra = png_pixels(a)
    wb, hb, bb, rb = png_pixels(b)
    w, h = min(wa, wb), min(ha, hb)
    total, n = 0, 0
    for y in range(0, h):
        pa, pb = ra[y], rb[y]
        for x in range(0, w):
            for k in range(3):
                total += abs(pa[x * ba + k] - pb[x * bb + k])
        n += 3 * w
    return total / n if n else 255.0


def main():
    args = sys.argv[1:]
    baseline = None
    if "--baseline" in args:
        at = args.index("--baseline")
        baseline = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if not args:
        sys.exit(__doc__)
    norvanta = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 5
    tmp = tempfile.mkdtemp(prefix="pdf_text_bench_")
    files = []
    for src, n in PAGES:
        if not os.path.exists(src):
            print("missing", src)
            continue
        stem = os.path.basename(src)[:-4]
        if stem == "example":
            stem = os.path.basename(os.path.dirname(src)) + "-" + stem
        out = os.path.join(tmp, "%s-%d.pdf" % (stem, n))
        run(["qpdf", "--empty", "--pages", src, str(n), "--", out])
        files.append(out)

    def ours(program):
        def convert(f, o):
            with open(o, "wb") as sink:
                subprocess.run([program, "--convert", f, "1"], stdout=sink, stderr=subprocess.DEVNULL)
        return convert

    tools = {"norvanta": ours(norvanta)}
    if baseline:
        tools["baseline"] = ours(baseline)
    tools.update({
        "mutool": lambda f, o: run(["mutool", "convert", "-F", "svg", "-O", "text=text", "-o", o, f]),
        "pdftocairo": lambda f, o: run(["pdftocairo", "-svg", f, o]),
        "pdftotext": lambda f, o: run(["pdftotext", "-q", f, o]),
    })
    if shutil.which("inkscape"):
        tools["inkscape"] = lambda f, o: run(["inkscape", "--pdf-poppler=false", f, "--export-plain-svg",
                                              "--export-filename=" + o])
    times = {t: {f: [] for f in files} for t in tools}
    outputs = {}
    for _ in range(rounds):
        for f in files:
            for t, fn in tools.items():
                o = os.path.join(tmp, "%s.%s.%s" % (os.path.basename(f), t, "txt" if t == "pdftotext" else "svg"))
                if t == "mutool":
                    o = o.replace(".svg", "%d.svg")
                t0 = time.perf_counter()
                fn(f, o)
                times[t][f].append(time.perf_counter() - t0)
                outputs[(t, f)] = o.replace("%d", "1")

    print("median seconds per page, process start included")
    print("%-28s" % "page" + "".join("%12s" % t for t in tools))
    for f in files:
        print("%-28s" % os.path.basename(f) + "".join("%12.3f" % statistics.median(times[t][f]) for t in tools))
    print("%-28s" % "all pages" + "".join("%12.3f" % sum(statistics.median(times[t][f]) for f in files) for t in tools))

    print("\npdftotext agreement / render difference (0-255) per page")
    ligatures = {t: [0, 0] for t in tools if t != "pdftotext"}
    for f in files:
        ref = open(outputs[("pdftotext", f)], encoding="utf-8", errors="replace").read()
        ppm = os.path.join(tmp, "ref")
        run(["pdftoppm", "-r", "72", "-png", "-singlefile", f, ppm])
        cells = []
        for t in tools:
            if t == "pdftotext":
                continue
            o = outputs[(t, f)]
            svg = open(o, encoding="utf-8", errors="replace").read() if os.path.exists(o) else ""
            png = os.path.join(tmp, "ours.png")
            ok = run(["rsvg-convert", "-d", "72", "-p", "72", "-b", "white", "-o", png, o]).returncode == 0
            d = difference(ppm + ".png", png) if ok else float("nan")
            cells.append("%s %.3f / %.2f" % (t, agreement(svg_text(svg), ref), d))
            theirs = ligature_words(svg_text(svg))
            for w in ligature_words(ref):
                ligatures[t][1] += 1
                if w in theirs:
                    theirs.remove(w)
                    ligatures[t][0] += 1
        print("%-28s" % os.path.basename(f) + "   ".join(cells))
    print("\nwords with ff, fi or fl that pdftotext reads, found in each tool's text, all pages")
    print("   ".join("%s %d/%d" % (t, n, of) for t, (n, of) in ligatures.items()))

    if os.path.exists(PGF):
        r = subprocess.run(["/usr/bin/time", "-f", "%M", norvanta, "--convert", PGF, "1"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        kib = int(r.stderr.strip().splitlines()[-1])
        print("\npeak memory, pgf manual's first 60 pages: %.1f MB" % (kib / 1024))
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
