#!/bin/bash
# The whole video export as a user runs it: the program started (release,
# unattended, no window), POST /video with N pages of 1920 x 1080, 3 s a
# page at 30 fps, then GET /result until the movie is written; against
# ffmpeg's xfade chain of the same pages encoded by libx264 with the same
# profile, bit rate and preset. Wall time including process start and peak
# memory (the program's VmHWM; ffmpeg's maximum resident size), for fade,
# slide, wipe and circle at 30 pages and fade at 10; then fade at 4K (3840 x
# 2160, 3 pages) and 8K (7680 x 4320, 2 pages), at the bit rate the program
# picks for the size.
# Then /video/info of a 2-hour movie beside ffmpegthumbnailer making a
# poster of it, and GET /videofile of 1 GiB beside nginx with sendfile on.
#
#   bench/video_export_speed.sh [BUILD_DIR]     (default build/release)
#   RUNS="fade:fade:30 fade:fade:10 fade:fade:2:7680x4320" chooses the films
#   (ours:ffmpeg's:pages[:size], 1920x1080 when no size is given).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
need=()
for p in ffmpeg time ffmpegthumbnailer nginx-light curl bc; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
if ((${#need[@]})); then
  apt-get update -qq && apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
prog=$PWD/$build/norvanta
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/home"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 30 "$work/page_%02d.png"
for size in 3840x2160 7680x4320; do
  mkdir -p "$work/$size"
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=$size:rate=1 -frames:v 3 "$work/$size/page_%02d.png"
done

# ffmpeg: the same film, encoded as ours is.
cat > "$work/xfade.sh" <<'SCRIPT'
#!/bin/bash
name=$1 n=$2 work=$3 pages=$4 rate=$5
args=() filter="" last="0"
for ((i = 0; i < n; i++)); do
  d=3.8
  [ $i -eq 0 ] && d=3
  args+=(-loop 1 -framerate 30 -t $d -i "$(printf '%s/page_%02d.png' "$pages" $((i + 1)))")
done
for ((i = 1; i < n; i++)); do
  off=$(echo "3 * $i - 0.8" | bc)
  filter+="[$last][$i]xfade=transition=$name:duration=0.8:offset=$off[v$i];"
  last="v$i"
done
filter+="[$last]format=yuv420p[out]"
exec ffmpeg -nostdin -loglevel error -y "${args[@]}" -filter_complex "$filter" -map "[out]" -c:v libx264 \
  -profile:v high -preset veryfast -b:v ${rate}k -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
  "$work/out/theirs.mp4"
SCRIPT
chmod +x "$work/xfade.sh"

python3 - "$prog" "$work" "${RUNS:-fade:fade:30 slide:slideleft:30 wipe:wipeleft:30 circle:circleopen:30 fade:fade:10 fade:fade:3:3840x2160 fade:fade:2:7680x4320}" <<'PY'
import base64, glob, json, os, socket, subprocess, sys, time, urllib.request
prog, work = sys.argv[1], sys.argv[2]
def folder(size):
    return work if size == "1920x1080" else work + "/" + size
def pagesOf(size):
    return [base64.b64encode(open(p, "rb").read()).decode() for p in sorted(glob.glob(folder(size) + "/page_*.png"))]

def start():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    home = work + "/home"
    env = dict(os.environ, ZQUILL_FILES_TEST_PORT=str(port), ZQUILL_FILES_TEST_NOWINDOW="1",
               ZQUILL_FILES_TEST=work + "/out", TMPDIR=home, XDG_STATE_HOME=home + "/state",
               XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache")
    app = subprocess.Popen([prog], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close(); break
        except OSError:
            time.sleep(0.01)
    return app, port

def call(port, path, body=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path),
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(req, timeout=600).read())

def hwm(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"): return int(line.split()[1]) // 1024
    return 0

def ours(kind, n, size):
    w, h = map(int, size.split("x"))
    pages = pagesOf(size)
    t0 = time.time()
    app, port = start()
    r = call(port, "/video", {"name": "ours.mp4", "pages": pages[:n], "w": w, "h": h, "fps": 30,
                              "durs": [3] * n, "transition": kind})
    while True:
        j = call(port, "/result?t=" + r["ticket"])
        if j.get("done"): break
        time.sleep(0.05)
    secs = time.time() - t0
    mb = hwm(app.pid)
    app.terminate(); app.wait()
    assert j.get("ok"), j
    return secs, mb

def theirs(kind, n, size):
    w, h = map(int, size.split("x"))
    rate = max(2000000, w * h * 5) // 1000  # the program's bit rate at 30 fps
    t0 = time.time()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", work + "/t", work + "/xfade.sh", kind, str(n), work,
                    folder(size), str(rate)], check=True)
    return time.time() - t0, int(open(work + "/t").read().split()[-1]) // 1024

print("cores: %d, load: %s" % (os.cpu_count(), open("/proc/loadavg").read().split()[:3]))
for run in sys.argv[3].split():
    parts = run.split(":")
    ourKind, theirKind, n = parts[0], parts[1], int(parts[2])
    size = parts[3] if len(parts) > 3 else "1920x1080"
    a, am = ours(ourKind, n, size)
    b, bm = theirs(theirKind, n, size)
    print("%-7s %2d pages %9s: ours %7.2f s %5d MB   ffmpeg %7.2f s %5d MB   time x%.2f" %
          (ourKind, n, size, a, am, b, bm, b / a))
PY

# A 2-hour movie (1 picture a second) for the facts and the poster.
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=1:duration=7200 -c:v libx264 -preset ultrafast \
  -g 60 "$work/long.mp4"
# 1 GiB to serve: a short movie made that long by a free box after it (only
# what the movie reader takes is served).
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x180:duration=1 -c:v libx264 "$work/small.mp4"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
movie = open(work + "/small.mp4", "rb").read()
pad = (1 << 30) - len(movie)
with open(work + "/big.mp4", "wb") as f:
    f.write(movie)
    f.write(pad.to_bytes(4, "big") + b"free")
    left = pad - 8
    chunk = bytes(1 << 20)
    while left > 0:
        f.write(chunk[:min(left, len(chunk))]); left -= min(left, len(chunk))
PY
cat > "$work/nginx.conf" <<CONF
daemon off; user root; worker_processes 1; pid $work/nginx.pid; error_log $work/nginx.err;
events {}
http { access_log off; sendfile on; server { listen 127.0.0.1:18391; root $work; } }
CONF
python3 - "$prog" "$work" <<'PY'
import json, os, socket, subprocess, sys, time, urllib.request
prog, work = sys.argv[1], sys.argv[2]
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
home = work + "/home"
env = dict(os.environ, ZQUILL_FILES_TEST_PORT=str(port), ZQUILL_FILES_TEST_NOWINDOW="1", TMPDIR=home,
           XDG_STATE_HOME=home + "/state", XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
           XDG_CACHE_HOME=home + "/cache")
app = subprocess.Popen([prog], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while True:
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close(); break
    except OSError:
        time.sleep(0.01)
def info(path):
    req = urllib.request.Request("http://127.0.0.1:%d/video/info" % port, data=json.dumps({"path": path}).encode(),
                                 headers={"Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(req).read())
info(work + "/long.mp4")  # FFmpeg opened once
times = []
for _ in range(5):
    t0 = time.time(); j = info(work + "/long.mp4"); times.append(time.time() - t0)
times.sort()
print("/video/info of a 2-hour movie: %.1f ms (median of 5), dur %.0f s, poster %d bytes" %
      (times[2] * 1000, j["dur"], len(j.get("poster", ""))))
t0 = time.time()
subprocess.run(["ffmpegthumbnailer", "-i", work + "/long.mp4", "-o", work + "/thumb.jpg", "-s", "0", "-t", "00:00:01"],
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("ffmpegthumbnailer on it (process start included): %.1f ms" % ((time.time() - t0) * 1000))
info(work + "/big.mp4")
def curl(url):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}", url],
                         capture_output=True, text=True).stdout.split()
    assert int(out[1]) == 1 << 30, (url, out)
    return float(out[0]), int(out[1])
nginx = subprocess.Popen(["nginx", "-c", work + "/nginx.conf", "-p", work], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
time.sleep(0.5)
o, n = [], []
for _ in range(3):
    o.append(curl("http://127.0.0.1:%d/videofile?path=%s/big.mp4" % (port, work))[0])
    n.append(curl("http://127.0.0.1:18391/big.mp4")[0])
o.sort(); n.sort()
print("/videofile 1 GiB: ours %.2f s (%.0f MB/s), nginx sendfile %.2f s (%.0f MB/s), ours/nginx speed %.2f" %
      (o[1], 1024 / o[1], n[1], 1024 / n[1], n[1] / o[1]))
nginx.terminate(); nginx.wait()
app.terminate(); app.wait()
PY
