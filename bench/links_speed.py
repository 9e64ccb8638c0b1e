"""Times the export routes of a running program against other tools (see links_speed.sh)."""
import base64, json, os, statistics, subprocess, sys, time, urllib.request

port, pid, work, build = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
# --only NAME[,NAME]: just those rows (full, encode, pdfpage, updates, memory).
only = set(sys.argv[sys.argv.index("--only") + 1].split(",")) if "--only" in sys.argv[5:-1] else None


def want(name):
    return only is None or name in only

IM = "convert-im6.q16"
CMYK = os.path.join(build, "Resources", "ISOcoated_v2_300_bas.icc")
if not os.path.exists(CMYK):
    CMYK = "/usr/share/color/icc/ISOcoated_v2_300_bas.icc"


def post(path, body, ctype="application/json"):
    data = json.dumps(body).encode() if ctype == "application/json" else body
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, headers={"Content-Type": ctype})
    with urllib.request.urlopen(req, timeout=600) as r:
        return json.loads(r.read())


def get(path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=60) as r:
        return json.loads(r.read())


def timed(fn, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def row(label, ours, others):
    line = f"{label:<44} ours {ours * 1000:8.0f} ms"
    for name, t in others:
        line += f"   {name} {t * 1000:8.0f} ms"
    print(line, flush=True)


def load():
    return open("/proc/loadavg").read().split()[0]


print(f"load at start {load()}, {os.cpu_count()} cores")

if want("full"):
    # 24 MP photos.
    photos = []
    for i in range(3):
        f = os.path.join(work, f"photo{i}.jpg")
        if not os.path.exists(f):
            run([IM, "-size", "6000x4000", f"plasma:fractal", "-seed", str(i), "-quality", "92", f])
        photos.append(f)
    for up in (False, True):
        ours = statistics.median(timed(lambda: post("/picture/full", {"path": p, "side": 2000, "up": up})) for p in photos)
        vips = statistics.median(timed(lambda: run(["vipsthumbnail", p, "-s", "2000", "-o", os.path.join(work, "v.jpg[Q=97]")])) for p in photos)
        im = statistics.median(timed(lambda: run([IM, p, "-resize", "2000x2000", "-quality", "97", os.path.join(work, "im.jpg")])) for p in photos)
        row(f"/picture/full 24 MP -> 2000{' up' if up else ''}", ours, [("vipsthumbnail", vips), ("convert -resize", im)])

if want("encode"):
    # Re-encoding a 12 MP picture.
    src = os.path.join(work, "src.png")
    if not os.path.exists(src):
        run([IM, "-size", "4000x3000", "gradient:navy-orange", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", src])
    body = open(src, "rb").read()
    ours = timed(lambda: post("/picture/encode?cs=cmyk", body, "application/octet-stream"))
    im = timed(lambda: run([IM, src, "-background", "white", "-flatten", "-profile", CMYK, "-quality", "100", os.path.join(work, "c.jpg")]))
    vips = timed(lambda: run(["vips", "icc_transform", src, os.path.join(work, "cv.jpg[Q=100]"), CMYK]))
    row("/picture/encode 12 MP -> CMYK JPEG", ours, [("convert -profile", im), ("vips icc_transform", vips)])
    ours = timed(lambda: post("/picture/encode?fmt=png&cs=gray&alpha=1", body, "application/octet-stream"))
    im = timed(lambda: run([IM, src, "-colorspace", "gray", os.path.join(work, "g.png")]))
    vips = timed(lambda: run(["vips", "colourspace", src, os.path.join(work, "gv.png"), "b-w"]))
    row("/picture/encode 12 MP -> grey + alpha PNG", ours, [("convert -colorspace", im), ("vips colourspace", vips)])

# Vector-heavy pages: many thousand curves, strokes and fills.
def vector_pdf(path, w, h, n=20000):
    if os.path.exists(path):
        return
    import random
    random.seed(7)
    ops = []
    for k in range(n):
        x, y = random.uniform(0, w), random.uniform(0, h)
        ops.append(f"{random.random():.3f} {random.random():.3f} {random.random():.3f} rg {x:.1f} {y:.1f} m "
                   f"{x + random.uniform(-60, 60):.1f} {y + random.uniform(-60, 60):.1f} "
                   f"{x + random.uniform(-60, 60):.1f} {y + random.uniform(-60, 60):.1f} "
                   f"{x + random.uniform(-60, 60):.1f} {y + random.uniform(-60, 60):.1f} c h {'f' if k % 2 else 'S'}")
    content = "\n".join(ops).encode()
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R >>" % (w, h),
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "wb").write(out)


if want("pdfpage"):
    pdf = os.path.join(work, "vectors.pdf")
    vector_pdf(pdf, 612, 792)
    ours = timed(lambda: post("/pdfpage", {"path": pdf}))
    cairo = timed(lambda: run(["pdftocairo", "-png", "-singlefile", "-scale-to", "3000", pdf, os.path.join(work, "page")]))
    row("/pdfpage 20,000 curves at 3000 px", ours, [("pdftocairo -png", cairo)])

if want("updates"):
    # A save reaching the page.
    pic = os.path.join(work, "src-small.png")
    run([IM, "-size", "64x64", "xc:red", pic])
    b64 = base64.b64encode(open(pic, "rb").read()).decode()
    lags = []
    for i in range(5):
        r = post("/picture/edit", {"doc": "B", "key": f"k{i}", "back": f"http://127.0.0.1:{port}/", "data": b64})
        get("/picture/updates?doc=B")
        time.sleep(1.2)
        t = time.perf_counter()
        with open(r["file"], "wb") as f:
            f.write(open(pic, "rb").read())
        while not get("/picture/updates?doc=B")["items"]:
            time.sleep(0.02)
        lags.append(time.perf_counter() - t)
    print(f"{'save -> /picture/updates':<44} median {statistics.median(lags):.2f} s, worst {max(lags):.2f} s", flush=True)

# Peak memory of a 16,000-pixel page.
def hwm():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM"):
            return int(line.split()[1]) * 1024
    return 0

if want("memory"):
    # A 2:1 page, so that 16,000 x 8,000 pixels lie within the drawing budget.
    wide = os.path.join(work, "wide.pdf")
    vector_pdf(wide, 1584, 792, 2000)
    before = hwm()
    r = post("/picture/full", {"path": wide, "side": 16000})
    after = hwm()
    bitmap = r["w"] * r["h"] * 4
    print(f"{'16,000-px page':<44} {r['w']} x {r['h']}, result {r['bytes'] / 2**20:.0f} MiB, peak rise "
          f"{(after - before) / 2**20:.0f} MiB against bitmap + result + 64 MiB = "
          f"{(bitmap + r['bytes'] + 64 * 2**20) / 2**20:.0f} MiB (peak before {before / 2**20:.0f} MiB)")

print(f"load at end {load()}")
