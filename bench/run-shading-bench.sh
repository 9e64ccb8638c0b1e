#!/bin/bash
# Shaded, masked and blended pages: seven real pages of the pgfplots and
# pgf/TikZ manuals and the mesh and soft-mask test pages, one page per file,
# converted to SVG by norvanta --convert, mutool convert -F svg and
# pdftocairo -svg, each run a process of its own (start included), the
# three taken in turn within every round. Prints median wall time and peak
# memory per page, our own in-process time beside, then the in-process
# benchmarks (one masked gradient's cost, the jar's time per raster
# megapixel). Installs the yardsticks, which the program itself never needs.
# ROUNDS=n sets the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in mupdf-tools poppler-utils qpdf texlive-pictures-doc; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-3}" --target norvanta resources bench_shading >/dev/null
P=$PWD/build/release/norvanta
B=$PWD/build/release/bench/bench_shading
PLOTS=/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf
MANUAL=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/pages" "$W/out"
for n in 199 432 67; do qpdf --warning-exit-0 --empty --pages "$PLOTS" "$n" -- "$W/pages/pgfplots-p$n.pdf" 2>/dev/null; done
for n in 94 357 361 1176; do qpdf --warning-exit-0 --empty --pages "$MANUAL" "$n" -- "$W/pages/pgfmanual-p$n.pdf" 2>/dev/null; done
"$B" --write "$W/pages"

python3 - "$P" "$W" "${ROUNDS:-15}" <<'PY'
import glob, os, re, statistics, subprocess, sys, time
prog, w, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(glob.glob(w + "/pages/*.pdf"))
def tools(f):
    b = os.path.basename(f)[:-4]
    return {
        "norvanta": [prog, "--convert", f, "1", w + "/out"],
        "mutool": ["mutool", "convert", "-F", "svg", "-o", w + "/out/m-" + b + "-%d.svg", f, "1"],
        "pdftocairo": ["pdftocairo", "-svg", "-f", "1", "-l", "1", f, w + "/out/p-" + b + ".svg"],
    }
times = {f: {t: [] for t in tools(f)} for f in files}
cpu = {f: {t: [] for t in tools(f)} for f in files}
peak = {f: {t: 0 for t in tools(f)} for f in files}
inproc = {}
for r in range(rounds + 1):
    for f in files:
        for t, cmd in tools(f).items():
            start = time.perf_counter()
            p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, status, use = os.wait4(p.pid, 0)
            took = time.perf_counter() - start
            err = p.stderr.read().decode(errors="replace")
            p.stderr.close()
            if r == 0:
                if t == "norvanta":
                    m = re.search(r" in (\d+) ms", err)
                    inproc[f] = m.group(1) + " ms" if m else "-"
                continue  # a warm-up round
            times[f][t].append(took * 1000)
            cpu[f][t].append((use.ru_utime + use.ru_stime) * 1000)
            peak[f][t] = max(peak[f][t], use.ru_maxrss / 1024)
print("%-24s %10s %10s %11s %11s %13s %9s %9s" % ("page (median ms)", "norvanta", "mutool", "pdftocairo", "in-process",
                                                  "norvanta MB", "cpu ours", "cpu mu"))
slower = []
for f in files:
    b = os.path.basename(f)[:-4]
    m = {t: statistics.median(v) for t, v in times[f].items()}
    c = {t: statistics.median(v) for t, v in cpu[f].items()}
    print("%-24s %10.1f %10.1f %11.1f %11s %13.0f %9.1f %9.1f" % (b, m["norvanta"], m["mutool"], m["pdftocairo"],
                                                                  inproc[f], peak[f]["norvanta"], c["norvanta"],
                                                                  c["mutool"]))
    if m["norvanta"] > m["mutool"]:
        slower.append(b)
    if peak[f]["norvanta"] > 200:
        print("  peak memory over 200 MB: " + b)
print("no slower than mutool on every page: " + ("met" if not slower else "NOT met (" + ", ".join(slower) + ")"))
PY

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "${NO_INPROC:-}" ] && exit 0
echo
echo "== in process"
"$B" --benchmark_min_time=0.5s 2>/dev/null || "$B" --benchmark_min_time=0.5
