#!/usr/bin/env python3
# The online AI routes of the real program against a stand-in service of
# ours on loopback, and translation on the device, against what a user
# would run instead, in the same run (process start included):
# - 50 Claude requests at once, the stand-in answering each after 1 s:
#   the time until every result is in, and the program's threads after;
# - a Gemini picture job whose answer is 4 MB (a 1024 x 1024 PNG of noise),
#   route to result, against curl fetching the
#   same answer from the same stand-in;
# - 50 short texts en -> es in one device job against `apertium eng-spa`
#   run once per text.
# Keys go to the keyring: run inside scripts/session.sh.
#   scripts/session.sh python3 bench/online_speed.py [BUILD_DIR]   (default build/release)
import base64, json, os, random, struct, subprocess, sys, threading, time, zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else here + "/build/release"
sys.path.insert(0, here + "/bench")
from running_program import Program


def noise_png(w, h):
    rnd = random.Random(7)
    raw = b"".join(b"\0" + rnd.randbytes(w * 3) for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


picture = noise_png(1024, 1024)
gemini_answer = json.dumps({"candidates": [{"content": {"parts": [
    {"inlineData": {"mimeType": "image/png", "data": base64.b64encode(picture).decode()}}]}}]}).encode()


class Stand(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/v1/messages"):
            time.sleep(1)
            body = b'{"id":"msg","content":[]}'
        else:
            body = gemini_answer
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


ThreadingHTTPServer.request_queue_size = 128
stand = ThreadingHTTPServer(("127.0.0.1", 0), Stand)
threading.Thread(target=stand.serve_forever, daemon=True).start()
base = f"http://127.0.0.1:{stand.server_address[1]}"

prog = Program(build, "online-speed-", ZQUILL_CLAUDE_URL=base, ZQUILL_GEMINI_URL=base + "/v1beta")
call, wait = prog.call, prog.result


def threads():
    return int(open(f"/proc/{prog.proc.pid}/status").read().split("Threads:")[1].split()[0])


try:
    assert call("/prefs", {"claudeKey": "sk-bench", "geminiKey": "gm-bench"})["ok"]

    # 50 Claude requests at once.
    before = threads()
    t = time.monotonic()
    tickets = [call("/claude/messages", {"body": {"messages": []}})["ticket"] for _ in range(50)]
    results = [wait(x) for x in tickets]
    took = time.monotonic() - t
    assert all(r["ok"] for r in results), results[0]
    peak = threads()
    time.sleep(25)
    print(f"claude: 50 requests at once, stand-in 1 s each: all results in {took:.2f} s; "
          f"threads {before} before, {peak} at the end, {threads()} 25 s later")

    # A Gemini picture of a 4 MB answer against curl.
    ours, theirs = [], []
    for _ in range(5):
        t = time.monotonic()
        r = wait(call("/ai/gemini", {"prompt": "noise"})["ticket"])
        ours.append(time.monotonic() - t)
        assert r["ok"], r
        t = time.monotonic()
        subprocess.run(["curl", "-s", "-o", os.devnull, "-X", "POST", "-H", "x-goog-api-key: gm-bench",
                        "-H", "Content-Type: application/json", "-d", "{}",
                        base + "/v1beta/models/gemini-2.5-flash-image:generateContent"], check=True)
        theirs.append(time.monotonic() - t)
    print(f"gemini: {len(gemini_answer) / 1e6:.1f} MB answer, route to result: median "
          f"{sorted(ours)[2] * 1000:.0f} ms; curl: median {sorted(theirs)[2] * 1000:.0f} ms "
          f"(ratio {sorted(ours)[2] / sorted(theirs)[2]:.2f})")

    # 50 short texts on the device against apertium once per text.
    if os.path.exists("/usr/share/apertium/modes/eng-spa.mode"):
        texts = [f"The house number {i} is big and the garden is green." for i in range(50)]
        t = time.monotonic()
        r = wait(call("/ai/translate2", {"texts": texts, "from": "en", "to": "es"})["ticket"])
        ours = time.monotonic() - t
        assert r["ok"] and len(r["texts"]) == 50, r
        t = time.monotonic()
        for x in texts:
            subprocess.run(["apertium", "-u", "eng-spa"], input=x.encode(), check=True, stdout=subprocess.DEVNULL)
        theirs = time.monotonic() - t
        print(f"translate: 50 texts en -> es in one job {ours:.2f} s; apertium per text {theirs:.2f} s "
              f"({theirs / ours:.1f}x)")
    print("load average: " + open("/proc/loadavg").read().split(" ", 3)[0])
finally:
    prog.stop()
    stand.shutdown()
