#!/usr/bin/python3
# Seeds for fuzz_pdf_fonts in fuzz/corpus_fonts: CMaps, cmap tables, the
# test fonts as programs, and font dictionaries naming them; and for
# fuzz_glyphs in fuzz/corpus_glyphs (below).
import os

here = os.path.dirname(os.path.abspath(__file__))
fonts = os.path.join(here, "..", "tests", "fixtures", "fonts")
out = os.path.join(here, "corpus_fonts")
os.makedirs(out, exist_ok=True)


def seed(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


seed("cmap_bfchar", b"\x00begincmap 2 beginbfchar <0041> <0062> <42> <D83DDE00> endbfchar\n"
     b"2 beginbfrange\n<0000> <0002> [<0041> <0042>]\n<0020> <0022> <0041>\nendbfrange endcmap")
from fontTools.ttLib import TTFont
for f in ("symbol.ttf", "arabic.ttf"):
    data = open(os.path.join(fonts, f), "rb").read()
    seed("program_" + f, b"\x02" + data)
    seed("table_" + f, b"\x01" + TTFont(os.path.join(fonts, f)).reader["cmap"])
    seed("dict_" + f, b"\x03<< /Subtype /TrueType /BaseFont /AAAAAA+Foo /FirstChar 32 /Widths [500 600]"
         b" /FontDescriptor << /FontFile2 @S >> /ToUnicode @S >>\x00" + data)
cff = open(os.path.join(fonts, "custom.cff"), "rb").read()
seed("program_custom.cff", b"\x02" + cff)
seed("dict_custom.cff", b"\x03<< /Subtype /Type1 /BaseFont /Foo /FontDescriptor << /FontFile3 @S >> >>\x00" + cff)
seed("dict_type0", b"\x03<< /Subtype /Type0 /BaseFont /Foo /DescendantFonts [<< /Subtype /CIDFontType2"
     b" /W [1 [500 600] 10 20 250] /DW 700 /CIDToGIDMap @S >>] >>\x00\x00\x00\x00\x02\x00")
seed("dict_encoding", b"\x03<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /MacRomanEncoding"
     b" /Differences [24 /breve /caron 39 /quotesingle 65 /beh.medi /uni0627 /afii57409] >> >>")

# Seeds for fuzz_glyphs in fuzz/corpus_glyphs, for both of its readers:
# every test font as a program to analyse (1), and the GSUB tables among
# them alone (0). The fixture fonts as they are begin with a 0, so they reach
# the GSUB reader only.
glyphs = os.path.join(here, "corpus_glyphs")
os.makedirs(glyphs, exist_ok=True)
for f in sorted(os.listdir(fonts)):
    stem, ext = os.path.splitext(f)
    if ext not in (".ttf", ".ttc", ".cff"):
        continue
    data = open(os.path.join(fonts, f), "rb").read()
    with open(os.path.join(glyphs, "font_" + stem), "wb") as o:
        o.write(b"\x01" + data)
    if ext == ".cff":
        continue
    font = TTFont(os.path.join(fonts, f), fontNumber=0)
    if "GSUB" in font:
        with open(os.path.join(glyphs, "gsub_" + stem), "wb") as o:
            o.write(b"\x00" + font.reader["GSUB"])
