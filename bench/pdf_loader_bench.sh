#!/bin/bash
# PDF import the way users import: the running program (release, unattended,
# no window) opens a file once (POST /openrecent), then POST /reread is timed
# from the request to the answer, as the loader converts up to 60 pages.
# Against `mutool convert -F svg` of the same pages in one process, the two
# taken in turn within every round; medians of ROUNDS (default 5) rounds.
# Files: the pgf manual's first 60 pages, the eleven shading and mask pages
# of run-shading-bench.sh as one file, the pgf manual's four shading pages
# (357, 361, 94, 1176) as one file, and 60 pages of lshort (Persian).
# Per file: both times per page, their ratio, the first page alone (POST
# /reread with pages [1]), and the program's peak memory during the request
# (VmHWM after clear_refs 5) against its size before it. Installs the
# yardsticks, which the program itself never needs. PROGRAM=path times
# another build of the program (NO_BUILD=1 skips building this one).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in mupdf-tools qpdf texlive-pictures-doc texlive-lang-arabic curl; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq && apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if [ -z "${NO_BUILD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${JOBS:-3}" --target norvanta resources bench_shading >/dev/null
fi
P=${PROGRAM:-$PWD/build/release/norvanta}
B=$PWD/build/release/bench/bench_shading
PLOTS=/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf
MANUAL=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
LSHORT=/usr/share/doc/texlive-doc/latex/lshort-persian/lshort.pdf

W=$(mktemp -d)
mkdir -p "$W/pages" "$W/out" "$W/docs" "$W/home/config/norvanta"
qpdf --warning-exit-0 --empty --pages "$MANUAL" 1-60 -- "$W/docs/pgfmanual-60.pdf" 2>/dev/null
qpdf --warning-exit-0 --empty --pages "$LSHORT" 1-60 -- "$W/docs/lshort-60.pdf" 2>/dev/null
qpdf --warning-exit-0 --empty --pages "$MANUAL" 357,361,94,1176 -- "$W/docs/pgf-shading-4.pdf" 2>/dev/null
# The shading benchmark's pages: three of pgfplots, four of the manual and
# the mesh and soft-mask pages it writes.
sources=()
for n in 199 432 67; do sources+=("$PLOTS" "$n"); done
for n in 94 357 361 1176; do sources+=("$MANUAL" "$n"); done
if [ -x "$B" ]; then
  "$B" --write "$W/pages" >/dev/null
  for f in "$W"/pages/*.pdf; do sources+=("$f" 1); done
fi
qpdf --warning-exit-0 --empty --pages "${sources[@]}" -- "$W/docs/shading.pdf" 2>/dev/null

python3 - "$P" "$W" "${ROUNDS:-5}" <<'PY'
import glob, json, os, socket, statistics, subprocess, sys, time, urllib.request
prog, w, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
docs = [w + "/docs/pgfmanual-60.pdf", w + "/docs/shading.pdf", w + "/docs/pgf-shading-4.pdf", w + "/docs/lshort-60.pdf"]
suite = "com.zarquill.mirvo.test"
json.dump({"recentDocuments": docs}, open(w + "/home/config/norvanta/" + suite + ".json", "w"))
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
home = w + "/home"
env = dict(os.environ, ZQUILL_FILES_TEST_PORT=str(port), ZQUILL_FILES_TEST_NOWINDOW="1", TMPDIR=home,
           XDG_STATE_HOME=home + "/state", XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
           XDG_CACHE_HOME=home + "/cache")
app = subprocess.Popen([prog], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
log = home + "/mirvo-test-%d.log" % port

def post(path, body):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=600) as r:
        return r.read()

def status(key):
    for line in open("/proc/%d/status" % app.pid):
        if line.startswith(key + ":"):
            return int(line.split()[1]) // 1024
    return 0

try:
    for _ in range(300):
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/ping" % port, timeout=2).read()
            break
        except Exception:
            time.sleep(0.1)
    pages = {}
    for d in docs:
        assert json.loads(post("/openrecent", {"path": d})).get("ok"), d
        name = os.path.basename(d)
        for _ in range(1200):
            if os.path.exists(log) and ("Opened " + name) in open(log, errors="replace").read():
                break
            time.sleep(0.1)
        a = json.loads(post("/reread", {"path": d}))
        assert a.get("ok"), (d, str(a)[:200])
        pages[d] = len(a["pages"])
    ours = {d: [] for d in docs}
    first = {d: [] for d in docs}
    theirs = {d: [] for d in docs}
    peak = {d: 0 for d in docs}
    idle = {d: 0 for d in docs}
    for r in range(rounds):
        for d in docs:
            idle[d] = status("VmRSS")
            open("/proc/%d/clear_refs" % app.pid, "w").write("5")
            t = time.perf_counter()
            post("/reread", {"path": d})
            ours[d].append(time.perf_counter() - t)
            peak[d] = max(peak[d], status("VmHWM"))
            t = time.perf_counter()
            post("/reread", {"path": d, "pages": [1]})
            first[d].append(time.perf_counter() - t)
            t = time.perf_counter()
            subprocess.run(["mutool", "convert", "-F", "svg", "-o", w + "/out/m-%d.svg", d, "1-%d" % pages[d]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            theirs[d].append(time.perf_counter() - t)
    print("median of %d rounds, interleaved; load %s" % (rounds, open("/proc/loadavg").read().split()[:3]))
    print("%-20s %5s %12s %12s %7s %10s %14s" % ("file", "pages", "ours ms/pg", "mutool ms/pg", "ratio",
                                                 "page 1 ms", "peak MB (idle)"))
    for d in docs:
        n = pages[d]
        o, m = statistics.median(ours[d]) * 1000 / n, statistics.median(theirs[d]) * 1000 / n
        print("%-20s %5d %12.1f %12.1f %7.2f %10.0f %8d (%d)" % (os.path.basename(d), n, o, m, o / m,
              statistics.median(first[d]) * 1000, peak[d], idle[d]))
finally:
    app.terminate()
    app.wait()
    subprocess.run(["rm", "-rf", w])
PY
