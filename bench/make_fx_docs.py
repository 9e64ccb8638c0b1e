#!/usr/bin/env python3
# Large documents with layer styles for the Photoshop benchmarks:
#   make_fx_docs.py styled OUT.psd W H N   N patches with shadows of size 40,
#                                           strokes, glows and overlays
#   make_fx_docs.py fills OUT.psd W H N    N whole-picture colour fill layers,
#                                           each with a drop shadow
import os, sys
from PIL import Image, ImageDraw

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "fixtures", "psd"))
import make_styles as m  # noqa: E402

mode, out, W, H, N = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])


def block(key, data):
    if len(data) % 2:
        data += b"\0"
    return b"8BIM" + key.encode() + m.u32(len(data)) + data


def style(k):
    c = m.common
    fx = [
        ("DrSh", c("Mltp", (0, 0, 0), 75) + [("uglg", m.b(False)), ("lagl", m.unit("#Ang", 120)),
                                             ("Dstn", m.unit("#Pxl", 20)), ("blur", m.unit("#Pxl", 40))]),
        ("FrFX", [("enab", m.b(True)), ("Styl", m.enum("FStl", "CtrF")), ("PntT", m.enum("FrFl", "SClr")),
                  ("Md  ", m.enum("BlnM", "Nrml")), ("Opct", m.unit("#Prc", 100)), ("Sz  ", m.unit("#Pxl", 8)),
                  ("Clr ", m.rgb(200, 30, 40))]),
        ("OrGl", c("Scrn", (255, 240, 80), 80) + [("blur", m.unit("#Pxl", 30)), ("Ckmt", m.unit("#Pxl", 10))]),
        ("IrGl", c("Nrml", (255, 255, 190), 60) + [("blur", m.unit("#Pxl", 20))]),
    ]
    items = [("masterFXSwitch", m.b(True))]
    for key, v in (fx if mode == "styled" else fx[:1]):
        if mode == "styled" and key != "DrSh" and (k + len(key)) % 2:
            continue
        items.append((key, m.obj(key, v)))
    return block("lfx2", m.u32(0) + m.u32(16) + m.desc("null", items))


def record(name, t, l, b, r, chans, blocks):
    rec = m.i32(t) + m.i32(l) + m.i32(b) + m.i32(r) + m.u16(len(chans))
    for cid, data in chans:
        rec += m.i16(cid) + m.u32(len(data))
    nm = name.encode()
    pas = m.u8(len(nm)) + nm
    pas += b"\0" * ((-len(pas)) % 4)
    extra = m.u32(0) + m.u32(0) + pas + blocks
    return rec + b"8BIMnorm" + m.u8(255) + m.u8(0) + m.u8(8) + m.u8(0) + m.u32(len(extra)) + extra


recs, datas = [], []
def add(name, t, l, b, r, planes, blocks=b""):
    chans = [(cid, m.u16(0) + p) for cid, p in planes]
    recs.append(record(name, t, l, b, r, chans, blocks))
    datas.append(b"".join(d for _, d in chans))


grad = Image.linear_gradient("L").resize((W, H))
add("Back", 0, 0, H, W, [(-1, b"\xff" * (W * H)), (0, grad.tobytes()), (1, grad.transpose(Image.FLIP_LEFT_RIGHT).tobytes()),
                         (2, b"\x80" * (W * H))])
for k in range(N):
    if mode == "styled":
        lw, lh = W // 5, H // 5
        x0, y0 = (k * 613) % (W - lw), (k * 397) % (H - lh)
        a = Image.new("L", (lw, lh), 0)
        ImageDraw.Draw(a).ellipse([lw // 10, lh // 10, lw - lw // 10, lh - lh // 10], fill=255)
        cols = [bytes([(40 * k + 30 * c) % 256]) * (lw * lh) for c in range(3)]
        add("P%d" % k, y0, x0, y0 + lh, x0 + lw, [(-1, a.tobytes())] + list(enumerate(cols)), style(k))
    else:
        soco = block("SoCo", m.u32(16) + m.desc("null", [("Clr ", m.rgb((37 * k) % 256, 120, 200))]))
        add("F%d" % k, 0, 0, 0, 0, [(-1, b""), (0, b""), (1, b""), (2, b"")], soco + style(k))
info = m.i16(len(recs)) + b"".join(recs) + b"".join(datas)
if len(info) % 2:
    info += b"\0"
lm = m.u32(len(info)) + info + m.u32(0)
with open(out, "wb") as f:
    f.write(b"8BPS" + m.u16(1) + b"\0" * 6 + m.u16(3) + m.u32(H) + m.u32(W) + m.u16(8) + m.u16(3))
    f.write(m.u32(0) + m.u32(0) + m.u32(len(lm)) + lm + m.u16(0))
    # No real merged image is stored: a flat grey one stands in for it.
    f.write(b"\x80" * (W * H * 3))
