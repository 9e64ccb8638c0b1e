# The driver of ai_speed.sh: the program on a port of its own, timed requests.
import base64, concurrent.futures, json, os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from running_program import Program

build, work, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IM = "convert"
cores = os.cpu_count() or 1


def timed(cmd):
    t = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t


def psnr(a, b):
    r = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    return float(r.stderr.split()[0])


def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return -1


def wer(ref, hyp):
    r, h = ref.split(), hyp.split()
    d = list(range(len(h) + 1))
    for i in range(1, len(r) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(h) + 1):
            prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r[i - 1] != h[j - 1]))
    return d[len(h)] / len(r)


prog = Program(build, "ai-speed-", PATH="/usr/bin:/bin")
call = prog.call


def job(path, body):
    return prog.result(call(path, body)["ticket"], every=0.01)


print(f"load average at start: {os.getloadavg()[0]:.1f} on {cores} cores")
try:
    # Upscaling a photograph reduced four times.
    truth, src = work + "/photo-512x384.png", work + "/photo-128x96.png"
    subprocess.run([IM, "/usr/lib/python3/dist-packages/skimage/data/coffee.png", "-resize", "512x384!",
                    "PNG24:" + truth], check=True)
    subprocess.run([IM, truth, "-resize", "25%", "PNG24:" + src], check=True)
    png = base64.b64encode(open(src, "rb").read()).decode()
    ours = []
    for _ in range(3):
        t = time.monotonic()
        r = job("/ai/upscale", {"png": png})
        ours.append(time.monotonic() - t)
        assert r.get("ok"), r
    open(work + "/ours.png", "wb").write(base64.b64decode(r["png"]))
    vk = work + "/package/real-esrgan/realesrgan-ncnn-vulkan"
    rows = [("/ai/upscale (ours)", min(ours), psnr(truth, work + "/ours.png"))]
    for model in ["realesr-animevideov3", "realesrgan-x4plus"]:
        out = f"{work}/vk-{model}.png"
        t = timed([vk, "-i", src, "-o", out, "-n", model, "-s", "4", "-m", work + "/package/real-esrgan/models"])
        rows.append((f"realesrgan-ncnn-vulkan {model} (lavapipe)", t, psnr(truth, out)))
    lanczos = min(timed([IM, src, "-filter", "Lanczos", "-resize", "400%", work + "/lz.png"]) for _ in range(3))
    rows.append(("ImageMagick Lanczos", lanczos, psnr(truth, work + "/lz.png")))
    print("upscale 128x96 -> 512x384 of a photograph (PSNR against it):")
    for name, t, p in rows:
        print(f"  {name:48s} {t:7.2f} s  {p:6.2f} dB")
    big = work + "/in-600.png"
    subprocess.run([IM, "-size", "600x600", "plasma:fractal", big], check=True)
    cmd = {"id": "t", "op": "upscale", "init": big, "out": work + "/big-out.png",
           "model": build + "/Resources/models/upscale/esrgan-thick-x4.json"}
    t0 = time.monotonic()
    peak = subprocess.run(["/usr/bin/time", "-f", "%M", build + "/norvanta-engine", "--config", '{"upscale_tile":512}'],
                          input=json.dumps(cmd) + "\n", capture_output=True, text=True).stderr.strip().splitlines()[-1]
    print(f"norvanta-engine 600x600: {time.monotonic() - t0:.2f} s, peak {int(peak) // 1024} MB")

    # Text recognition: pages at once.
    texts = ["HELLO WORLD", "مرحبا بالعالم", "The quick brown fox\njumps over the lazy dog", "Invoice 2026-0042",
             "السلام عليكم ورحمة الله", "Meeting at 10:30 in room B", "Norvanta text recognition", "شكرا جزيلا",
             "One line\nTwo lines\nThree lines", "ALL CAPS HEADING"]
    pics = []
    for i in range(pages):
        f = f"{work}/ocr{i}.png"
        if not os.path.exists(f):
            open(f + ".txt", "w").write(texts[i % len(texts)])
            subprocess.run(["pango-view", "-q", f"--font=DejaVu Sans {20 + i % 16}", "--margin=20",
                            "--background=white", "-o", f, f + ".txt"], check=True)
        pics.append(f)
    pid = prog.proc.pid
    job("/ai/ocr", {"b64": base64.b64encode(open(pics[0], "rb").read()).decode()})  # models read once
    one = status(pid, "VmRSS")
    bodies = [{"b64": base64.b64encode(open(f, "rb").read()).decode()} for f in pics]
    t = time.monotonic()
    tickets = [call("/ai/ocr", b)["ticket"] for b in bodies]
    peak_threads, peak_rss = 0, 0
    for tk in tickets:
        while True:
            peak_threads = max(peak_threads, status(pid, "Threads"))
            peak_rss = max(peak_rss, status(pid, "VmRSS"))
            r = call("/result?t=" + tk)
            if r.get("done"):
                break
            time.sleep(0.01)
        assert r.get("ok"), r
    ocr = time.monotonic() - t
    after = status(pid, "VmRSS")
    with concurrent.futures.ThreadPoolExecutor(cores) as ex:
        t = time.monotonic()
        list(ex.map(lambda f: subprocess.run(["tesseract", f, "-", "-l", "ara+eng"], check=True,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), pics))
        tess = time.monotonic() - t
    time.sleep(18)
    rested = status(pid, "VmRSS")
    print(f"{pages} pages at once: /ai/ocr {ocr:.2f} s, tesseract {cores} at once {tess:.2f} s; "
          f"program memory: after one job {one // 1024} MB, peak {peak_rss // 1024} MB, "
          f"after {after // 1024} MB, rested {rested // 1024} MB; threads at most {peak_threads}")

    page = here + "/tests/fixtures/ai/page-75dpi.png"
    ref = ("The quick brown fox jumps over the lazy dog near the river bank. Invoices must be paid within thirty "
           "days of delivery, said the clerk. Meeting moved to Thursday at half past ten in the small room.")
    r = job("/ai/ocr", {"b64": base64.b64encode(open(page, "rb").read()).decode()})
    mine = " ".join(l["s"] for l in r["lines"])
    cli = subprocess.run(["tesseract", page, "-", "-l", "ara+eng"], capture_output=True, text=True).stdout
    print(f"75-dpi page, word error: /ai/ocr {wer(ref, mine):.3f}, tesseract {wer(ref, cli):.3f}")
finally:
    prog.stop()
