#!/usr/bin/env python3
"""Inputs of bench/compose_speed.sh in WORK: a 50-page linked PDF of vector
drawings (made by rsvg-convert), a one-page editor PDF, the /pdf/compose
request of 200 pages (the one-page PDF and three linked pages each), the
same 200 drawings as SVG files, and qpdf's page lists."""
import base64, json, math, os, random, subprocess, sys

work = sys.argv[1]
os.makedirs(f"{work}/svg", exist_ok=True)
rnd = random.Random(7)
W, H = 612, 792


def drawing(seed, n):
    r = random.Random(seed)
    out = []
    for _ in range(n):
        x, y = r.uniform(0, W), r.uniform(0, H)
        d = f"M{x:.2f} {y:.2f}"
        for _ in range(4):
            d += " C" + " ".join(f"{r.uniform(0, W):.2f} {r.uniform(0, H):.2f}" for _ in range(3))
        col = "#%02x%02x%02x" % (r.randrange(256), r.randrange(256), r.randrange(256))
        out.append(f'<path d="{d} Z" fill="{col}" fill-opacity="0.6" stroke="#000" stroke-width="0.5"/>')
    out.append(f'<text x="40" y="60" font-family="DejaVu Sans" font-size="24">Linked page {seed}</text>')
    return "\n".join(out)


def svg(body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}pt" height="{H}pt" '
            f'viewBox="0 0 {W} {H}">\n{body}\n</svg>\n')


linked = [drawing(k, 150) for k in range(1, 51)]
names = []
for k, body in enumerate(linked, 1):
    names.append(f"{work}/linked-{k:02d}.svg")
    open(names[-1], "w").write(svg(body))
subprocess.run(["rsvg-convert", "-f", "pdf", "-o", f"{work}/linked.pdf", *names], check=True)
item = drawing(1000, 40)
open(f"{work}/item.svg", "w").write(svg(item))
subprocess.run(["rsvg-convert", "-f", "pdf", "-o", f"{work}/item.pdf", f"{work}/item.svg"], check=True)
item_b64 = base64.b64encode(open(f"{work}/item.pdf", "rb").read()).decode()

pages, froms = [], [[], [], []]
for p in range(200):
    items = [{"pdf": item_b64}]
    groups = [f'<g>{item}</g>']
    for j in range(3):
        k = (p * 3 + j) % 50 + 1
        froms[j].append(str(k))
        a = 0.45
        m = [a, 0, 0, a, 20 + 190 * j, 100 + 150 * j]
        vec = {"file": f"{work}/linked.pdf#page={k}", "m": m}
        if j == 1:
            vec["clips"] = [{"subs": [{"start": {"x": 200, "y": 200},
                                       "segs": [[500, 200], [500, 500], [200, 500]], "closed": True}]}]
        items.append({"vec": vec})
        groups.append(f'<g transform="matrix({" ".join(map(str, m))})">{linked[k - 1]}</g>')
    pages.append({"items": items})
    open(f"{work}/svg/page-{p + 1:03d}.svg", "w").write(svg("\n".join(groups)))
json.dump({"pages": pages}, open(f"{work}/request.json", "w"))
for j in range(3):
    open(f"{work}/from{j}.txt", "w").write(",".join(froms[j]))
