#!/bin/bash
# Start-up and one-page conversion against pdftocairo and mutool, each run as
# a process of its own, start included: the bare start (`--convert` of a
# missing file against `-v`), then single vector pages from the test
# fixtures and the pgf/TikZ manual. Installs the yardsticks, which the
# program itself never needs. RUNS=n sets hyperfine's runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in hyperfine mupdf-tools poppler-utils qpdf texlive-pictures-doc; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target norvanta resources >/dev/null
P=$PWD/build/release/norvanta
RUNS=${RUNS:-30}
MANUAL=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/out" "$W/json"
cp tests/fixtures/pdf/colours.pdf "$W/fixture-colours.pdf"
# Vector-heavy pages of the manual (paths, clips, shadings), one per file.
for n in 85 94 563 721 831 937 963 1026; do
  qpdf --empty --pages "$MANUAL" "$n" -- "$W/pgfmanual-p$n.pdf"
done

hf() { hyperfine -N -i -w 3 -r "$RUNS" --style none --export-json "$@" >/dev/null 2>&1; }

echo "== bare start (process start included, $RUNS runs each)"
hf "$W/json/start.json" -n norvanta "$P --convert $W/missing.pdf" -n "pdftocairo -v" "pdftocairo -v" \
  -n "mutool -v" "mutool -v"

echo "== one-page conversion to SVG (process start included)"
for f in "$W"/*.pdf; do
  b=$(basename "$f" .pdf)
  hf "$W/json/page-$b.json" -n norvanta "$P --convert $f" \
    -n mutool "mutool convert -F svg -o $W/out/m-$b.svg $f" \
    -n pdftocairo "pdftocairo -svg $f $W/out/p-$b.svg"
  # Our own in-process time for the page, as the program reports it.
  "$P" --convert "$f" 2>"$W/json/inproc-$b.txt" >/dev/null || true
done

python3 - "$W/json" <<'PY'
import json, glob, os, re, statistics, sys
d = sys.argv[1]
def medians(path):
    return {r["command"]: statistics.median(r["times"]) * 1000 for r in json.load(open(path))["results"]}
s = medians(d + "/start.json")
print("%-14s %9s" % ("", "median ms"))
for k, v in s.items():
    print("%-14s %9.1f" % (k, v))
ratio = s["norvanta"] / s["pdftocairo -v"]
print("bare start: norvanta / pdftocairo -v = %.2f (goal <= 1.5): %s" % (ratio, "met" if ratio <= 1.5 else "NOT met"))
print()
print("%-22s %9s %9s %11s %12s" % ("page", "norvanta", "mutool", "pdftocairo", "in-process"))
ours, theirs = [], []
for path in sorted(glob.glob(d + "/page-*.json")):
    name = os.path.basename(path)[5:-5]
    m = medians(path)
    txt = open(d + "/inproc-" + name + ".txt").read()
    inproc = re.search(r" in (\d+) ms", txt)
    print("%-22s %9.1f %9.1f %11.1f %12s" % (name, m["norvanta"], m["mutool"], m["pdftocairo"],
                                             (inproc.group(1) + " ms") if inproc else "-"))
    ours.append(m["norvanta"])
    theirs.append(m["mutool"])
mo, mt = statistics.median(ours), statistics.median(theirs)
print("median one-page conversion: norvanta %.1f ms, mutool %.1f ms (goal: no slower): %s"
      % (mo, mt, "met" if mo <= mt else "NOT met"))
PY
