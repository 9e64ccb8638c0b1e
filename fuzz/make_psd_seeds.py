#!/usr/bin/env python3
# Seeds of fuzz_psd beside the Photoshop fixtures: small documents with every
# drawn layer effect in one style (single and multiple instances, old-style
# and noted kinds beside them) and one adjustment layer of each drawn kind.
#   python3 fuzz/make_psd_seeds.py   (writes fuzz/corpus_psd)
import os, struct, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "fixtures", "psd"))
import make_styles as m  # noqa: E402

out = os.path.join(here, "corpus_psd")
os.makedirs(out, exist_ok=True)
W, H = 24, 16


def block(key, data):
    if len(data) % 2:
        data += b"\0"
    return b"8BIM" + key.encode() + m.u32(len(data)) + data


def document(name, layers):
    recs, datas = [], []
    back = m.patch(W, H, "square", (200, 120, 40))
    back[3] = [255] * (W * H)
    r, d = m.layer("Back", 0, 0, H, W, back, None)
    recs.append(r), datas.append(d)
    for nm, t, l, b, rr, style, blocks in layers:
        pix = m.patch(rr - l, b - t, "disc", (30, 90, 220)) if rr > l else [[], [], [], []]
        r, d = m.layer(nm, t, l, b, rr, pix, style, blocks)
        recs.append(r), datas.append(d)
    data = m.head(W, H, recs, datas) + m.u16(0) + bytes([255]) * (W * H * 3)
    open(os.path.join(out, name), "wb").write(data)


# Every drawn effect in one style, a multiple glow without colour and a bevel.
items = [("Scl ", m.unit("#Prc", 100)), ("masterFXSwitch", m.b(True))]
for k, (key, fx) in m.STYLES.items():
    items.append((key, m.obj(key, fx)))
glow = m.obj("OrGl", [("enab", m.b(True)), ("Md  ", m.enum("BlnM", "Mltp")), ("blur", m.unit("#Pxl", 2))])
items.append(("outerGlowMulti", b"VlLs" + m.u32(2) + glow + glow))
items.append(("ebbl", m.obj("ebbl", [("enab", m.b(True))])))
lfx2 = block("lfx2", m.u32(0) + m.u32(16) + m.desc("null", items))
document("effects-all.psd", [("fx", 2, 3, 14, 20, None, lfx2), ("old", 4, 4, 10, 10, None, block("lrFX", bytes(8)))])

# One adjustment layer per drawn kind.
def levels():
    return m.u16(2) + b"".join(m.u16(v) for v in [10, 240, 5, 250, 130] * 4)
def curves():
    pts = m.u16(3) + m.u16(0) + m.u16(0) + m.u16(100) + m.u16(140) + m.u16(255) + m.u16(255)
    return m.u8(0) + m.u16(1) + m.u32(0b11) + pts + pts + b"Crv " + m.u16(4) + m.u32(1) + m.u16(2) + pts
def hue():
    vals = [0, 0, 0, 20, -30, 10] + [315, 345, 15, 45, 30, 20, -10]
    return m.u16(2) + m.u8(0) + m.u8(0) + b"".join(m.i16(v) for v in vals)
def exposure():
    return m.u16(1) + struct.pack(">fff", 0.5, 0.02, 1.2)
def gradient():
    stop = lambda loc, sp, a, b_, c: m.u32(loc) + m.u32(50) + m.u16(sp) + m.u16(a) + m.u16(b_) + m.u16(c) + m.u16(0) + m.u16(0)
    return (m.u16(1) + m.u8(0) + m.u8(0) + m.uni("G") + m.u16(3) + stop(0, 0, 65535, 0, 0) +
            stop(2048, 1, 21845, 65535, 65535) + stop(4096, 8, 5000, 0, 0))
def blackwhite():
    ws = [(k, b"long" + m.i32(v)) for k, v in
          [("Rd  ", 40), ("Yllw", 60), ("Grn ", 40), ("Cyn ", 60), ("Bl  ", 20), ("Mgnt", 80)]]
    tint = ("tintColor", m.rgb(225, 211, 179))
    return m.u32(16) + m.desc("null", ws + [("useTint", m.b(True)), tint])


kinds = {"levl": levels(), "curv": curves(), "hue2": hue(), "expA": exposure(), "grdm": gradient(),
         "blwh": blackwhite(), "nvrt": b"", "thrs": m.u16(128) + m.u16(0), "post": m.u16(4) + m.u16(0)}
for key, data in kinds.items():
    document("adjust-%s.psd" % key.strip(), [("p", 2, 2, 12, 12, None, b""), ("adj", 0, 0, 0, 0, None, block(key, data))])


# Groups inside one another around one layer: a few levels of every kind
# (normal and pass-through, half opacity, a vector mask, a clipped layer),
# and more levels than are drawn.
def record(name, t, l, b, r, blend, opacity, blocks, clip=0):
    w, h = r - l, b - t
    chans = [(-1, [255] * (w * h)), (0, [30] * (w * h)), (1, [90] * (w * h)), (2, [220] * (w * h))] if w > 0 else []
    data = b"".join(m.u16(0) + bytes(c) for _, c in chans)
    rec = m.i32(t) + m.i32(l) + m.i32(b) + m.i32(r) + m.u16(len(chans))
    for cid, c in chans:
        rec += m.i16(cid) + m.u32(2 + len(c))
    nm = name.encode()
    pas = m.u8(len(nm)) + nm
    pas += b"\0" * ((-len(pas)) % 4)
    extra = m.u32(0) + m.u32(0) + pas + blocks
    rec += b"8BIM" + blend.encode() + m.u8(opacity) + m.u8(clip) + m.u8(8) + m.u8(0) + m.u32(len(extra)) + extra
    return rec, data


def square_path():
    fix = lambda v: m.i32(int(v * 16777216))
    out = m.u32(3) + m.u32(0) + m.u16(0) + m.u16(4) + m.i16(1) + b"\0" * 20
    for y, x in ((0.2, 0.2), (0.2, 0.8), (0.8, 0.8), (0.8, 0.2)):
        p = fix(y) + fix(x)
        out += m.u16(1) + p + p + p
    return out


def nested(name, depth, small, closed=True):
    recs, datas = [], []
    for k in range(depth):
        r, d = record("e", 0, 0, 0, 0, "norm", 255, block("lsct", m.u32(3)))
        recs.append(r), datas.append(d)
    if not small:
        r, d = record("Dot", 3, 3, 9, 9, "norm", 255, b"")
        recs.append(r), datas.append(d)
    else:
        for nm, clip in (("Base", 0), ("Clipped", 1)):
            r, d = record(nm, 2, 2, 12, 20, "mul " if clip else "norm", 200, b"", clip)
            recs.append(r), datas.append(d)
    for k in range(depth if closed else 0):
        mode = ["norm", "pass", "mul ", "pass"][k % 4] if small else "norm"
        blocks = block("lsct", m.u32(1) + b"8BIM" + mode.encode())
        if small and k % 5 == 2:
            blocks += block("vmsk", square_path())
        r, d = record("g", 0, 0, 0, 0, mode, 128 if small and k % 3 == 1 else 255, blocks)
        recs.append(r), datas.append(d)
    data = m.head(W, H, recs, datas) + m.u16(0)
    open(os.path.join(out, name), "wb").write(data)


# Under 64 KiB each, the fuzzer's usual length: 400 closed levels, and group
# ends alone past the deepest nesting drawn.
nested("nested-groups.psd", 24, True)
nested("nested-400.psd", 400, False)
nested("nested-too-deep.psd", 1001, False, closed=False)


# Shape layers with their stroke blocks: stored pixels all transparent or
# none at all, fill on and off, each alignment, dashes, round caps on an open
# sub-path, a gradient stroke.
def stroke_block(on, fill, align, width, dashes=(), cap="strokeStyleButtCap", paint="solid"):
    if paint == "solid":
        content = m.obj("solidColorLayer", [("Clr ", m.rgb(20, 160, 60))])
    else:
        content = m.obj("gradientLayer", [("Type", m.enum("GrdT", "Lnr "))])
    dash = b"VlLs" + m.u32(len(dashes)) + b"".join(m.unit("#Nne", v) for v in dashes)
    return block("vstk", m.u32(16) + m.desc("strokeStyle", [
        ("strokeEnabled", m.b(on)), ("fillEnabled", m.b(fill)), ("strokeStyleLineWidth", m.unit("#Pxl", width)),
        ("strokeStyleLineAlignment", m.enum("strokeStyleLineAlignment", align)),
        ("strokeStyleLineCapType", m.enum("strokeStyleLineCapType", cap)),
        ("strokeStyleLineJoinType", m.enum("strokeStyleLineJoinType", "strokeStyleRoundJoin")),
        ("strokeStyleLineDashSet", dash), ("strokeStyleLineDashOffset", m.unit("#Pnt", 1)),
        ("strokeStyleBlendMode", m.enum("BlnM", "Mltp")), ("strokeStyleOpacity", m.unit("#Prc", 70)),
        ("strokeStyleContent", content)]))


def open_path():
    fix = lambda v: m.i32(int(v * 16777216))
    out = m.u32(3) + m.u32(0) + m.u16(3) + m.u16(3) + m.i16(1) + b"\0" * 20
    for y, x in ((0.3, 0.1), (0.7, 0.5), (0.3, 0.9)):
        p = fix(y) + fix(x)
        out += m.u16(4) + p + p + p
    return out


soco = block("vscg", b"SoCo" + m.u32(16) + m.desc("null", [("Clr ", m.rgb(200, 30, 40))]))
gdfl = block("vscg", b"GdFl" + m.u32(16) + m.desc("null", [("Type", m.enum("GrdT", "Lnr "))]))
shapes = [
    ("in", 0, 0, 16, 24, soco + block("vmsk", square_path()) + stroke_block(True, True, "strokeStyleAlignInside", 2)),
    ("out", 0, 0, 16, 24, soco + block("vmsk", square_path()) +
     stroke_block(True, False, "strokeStyleAlignOutside", 1.5, dashes=(2, 1))),
    ("open", 0, 0, 0, 0, soco + block("vmsk", open_path()) +
     stroke_block(True, True, "strokeStyleAlignCenter", 3, cap="strokeStyleRoundCap")),
    ("grad", 0, 0, 0, 0, gdfl + block("vmsk", square_path()) +
     stroke_block(True, True, "strokeStyleAlignCenter", 1, paint="gradient")),
    ("off", 0, 0, 0, 0, soco + block("vmsk", square_path()) + stroke_block(False, False, "strokeStyleAlignCenter", 1)),
]
recs, datas = [], []
for nm, t, l, b, r, blocks in shapes:
    w, h = r - l, b - t
    chans = [(c, [0] * (w * h)) for c in (-1, 0, 1, 2)] if w > 0 else []
    data = b"".join(m.u16(0) + bytes(c) for _, c in chans)
    rec = m.i32(t) + m.i32(l) + m.i32(b) + m.i32(r) + m.u16(len(chans))
    for cid, c in chans:
        rec += m.i16(cid) + m.u32(2 + len(c))
    pas = m.u8(len(nm)) + nm.encode()
    pas += b"\0" * ((-len(pas)) % 4)
    extra = m.u32(0) + m.u32(0) + pas + blocks
    recs.append(rec + b"8BIMnorm" + m.u8(255) + m.u8(0) + m.u8(8) + m.u8(0) + m.u32(len(extra)) + extra)
    datas.append(data)
open(os.path.join(out, "shape-strokes.psd"), "wb").write(m.head(W, H, recs, datas) + m.u16(0))
