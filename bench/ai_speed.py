# The driver of ai_speed.sh: the program on a port of its own, timed requests.
import base64, json, os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from running_program import Program

build, work = sys.argv[1], sys.argv[2]
IM = "convert"


def timed(cmd):
    t = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t


prog = Program(build, "ai-speed-", PATH="/usr/bin:/bin")
call = prog.call


def job(path, body):
    return prog.result(call(path, body)["ticket"], every=0.01)


try:
    # Upscaling.
    src = work + "/in-512x384.png"
    subprocess.run([IM, "-size", "512x384", "plasma:fractal", "-seed", "7", "-blur", "0x1",
                    "-fill", "black", "-draw", "circle 150,150 150,60", "-fill", "white",
                    "-draw", "rectangle 300,80 460,300", src], check=True)
    png = base64.b64encode(open(src, "rb").read()).decode()
    ours = []
    for _ in range(3):
        t = time.monotonic()
        r = job("/ai/upscale", {"png": png})
        ours.append(time.monotonic() - t)
        assert r.get("ok"), r
    vk = work + "/package/real-esrgan/realesrgan-ncnn-vulkan"
    vulkan = timed([vk, "-i", src, "-o", work + "/vk.png", "-n", "realesr-animevideov3", "-s", "4",
                    "-m", work + "/package/real-esrgan/models"])
    lanczos = min(timed([IM, src, "-filter", "Lanczos", "-resize", "400%", work + "/lz.png"]) for _ in range(3))
    big = work + "/in-1000.png"
    subprocess.run([IM, "-size", "1000x1000", "plasma:fractal", big], check=True)
    cmd = {"id": "t", "op": "upscale", "init": big, "out": work + "/big-out.png",
           "model": build + "/Resources/models/upscale/realesr-animevideov3-x4.bin"}
    t0 = time.monotonic()
    peak = subprocess.run(["/usr/bin/time", "-f", "%M", build + "/norvanta-engine", "--config", '{"upscale_tile":512}'],
                          input=json.dumps(cmd) + "\n", capture_output=True, text=True).stderr.strip().splitlines()[-1]
    t1000 = time.monotonic() - t0
    best = min(ours)
    print(f"upscale 512x384 -> 2048x1536: /ai/upscale {best:.2f} s (runs {', '.join(f'{x:.2f}' for x in ours)}), "
          f"realesrgan-ncnn-vulkan (lavapipe) {vulkan:.2f} s, ImageMagick Lanczos {lanczos:.2f} s; "
          f"{vulkan / best:.1f}x faster than the Vulkan tool")
    print(f"norvanta-engine 1000x1000: {t1000:.2f} s, peak {int(peak) // 1024} MB")

    # Text recognition.
    texts = ["HELLO WORLD", "مرحبا بالعالم", "The quick brown fox\njumps over the lazy dog", "Invoice 2026-0042",
             "السلام عليكم ورحمة الله", "Meeting at 10:30 in room B", "Norvanta text recognition", "شكرا جزيلا",
             "One line\nTwo lines\nThree lines", "ALL CAPS HEADING"]
    pics = []
    for i in range(20):
        t = texts[i % len(texts)]
        f = f"{work}/ocr{i}.png"
        open(f + ".txt", "w").write(t)
        subprocess.run(["pango-view", "-q", f"--font=DejaVu Sans {20 + i}", "--margin=20", "--background=white",
                        "-o", f, f + ".txt"], check=True)
        pics.append(f)
    job("/ai/ocr", {"b64": base64.b64encode(open(pics[0], "rb").read()).decode()})  # models read once
    t = time.monotonic()
    for f in pics:
        r = job("/ai/ocr", {"b64": base64.b64encode(open(f, "rb").read()).decode()})
        assert r.get("ok"), r
    ocr = time.monotonic() - t
    t = time.monotonic()
    for f in pics:
        subprocess.run(["tesseract", f, "-", "-l", "ara+eng"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    tess = time.monotonic() - t
    print(f"20 pictures: /ai/ocr {ocr:.2f} s, tesseract per picture {tess:.2f} s; {tess / ocr:.1f}x")
finally:
    prog.stop()
