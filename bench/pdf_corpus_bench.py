#!/usr/bin/env python3
"""One PDF page per process: `norvanta --convert` against `mutool convert -F svg`.

Groups of one-page files, each converted by both tools as a process of its
own (start included), the two taken in turn within every round after a
warm-up round; medians per file:

- corpus: page 1 of 38 real PDFs that this machine's packages install,
  chosen the same way on every run: every PDF under /usr/share below 20 MB
  (links resolved, each file once), grouped by package folder
  (texlive-doc/<format>/<package>, else the file's folder), the groups
  sorted by name and 38 taken at even steps, the first file of each;
- import fixtures: the test suite's PDF fixtures and the shading and
  soft-mask pages bench_shading writes (when its binary is given or found);
- text fixtures: the prose pages of bench/pdf_text_bench.py;
- shading pages: the seven real pages of bench/run-shading-bench.sh.

Per group: the median of the per-file ratios ours / mutool and the ratio
of the summed medians (time per page). The corpus is also checked: our SVG
parses as XML (xmllint), and where pdftotext finds text on the page, our
SVG keeps it as text: its text elements agree with pdftotext's characters
(multisets, as bench/pdf_text_bench.py counts them) at 0.5 or more; the
mean agreement is printed beside.

Usage: bench/pdf_corpus_bench.py build/release/norvanta [rounds] [bench_shading]
"""
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time
import shutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_text_bench import PAGES as TEXT_PAGES, agreement, svg_text  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLOTS = "/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf"
MANUAL = "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf"
SHADING_PAGES = [(PLOTS, n) for n in (199, 432, 67)] + [(MANUAL, n) for n in (94, 357, 361, 1176)]
CORPUS_SIZE = 38


def corpus():
    seen, files = set(), []
    for p in sorted(glob.glob("/usr/share/**/*.pdf", recursive=True)):
        r = os.path.realpath(p)
        if r in seen or not os.path.isfile(r) or os.path.getsize(r) >= 20e6:
            continue
        seen.add(r)
        files.append(r)
    groups = {}
    for p in files:
        parts = p.split("/")
        key = "/".join(parts[:7]) if p.startswith("/usr/share/doc/texlive-doc/") else os.path.dirname(p)
        groups.setdefault(key, []).append(p)
    keys = sorted(groups)
    n = min(CORPUS_SIZE, len(keys))
    return [sorted(groups[keys[int(i * len(keys) / n)]])[0] for i in range(n)]


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def one_page(src, n, out):
    return run(["qpdf", "--warning-exit-0", "--empty", "--pages", src, str(n), "--", out]).returncode == 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    prog = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    shading = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(prog), "bench", "bench_shading")
    w = tempfile.mkdtemp(prefix="pdf_corpus_bench_")
    try:
        groups = {"corpus": [], "import fixtures": [], "text fixtures": [], "shading pages": []}
        for i, src in enumerate(corpus(), 1):
            f = os.path.join(w, "corpus-%02d-%s" % (i, os.path.basename(src)))
            if one_page(src, 1, f):
                groups["corpus"].append(f)
        for f in sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/**/*.pdf"), recursive=True)):
            if run(["qpdf", "--requires-password", f]).returncode != 0:  # opens without one
                groups["import fixtures"].append(f)
        if os.access(shading, os.X_OK):
            os.makedirs(w + "/pages")
            run([shading, "--write", w + "/pages"])
            groups["import fixtures"] += sorted(glob.glob(w + "/pages/*.pdf"))
        for name, pages in (("text fixtures", TEXT_PAGES), ("shading pages", SHADING_PAGES)):
            for src, n in pages:
                f = os.path.join(w, "%s-p%d.pdf" % (os.path.basename(src)[:-4], n))
                if os.path.exists(src) and one_page(src, n, f):
                    groups[name].append(f)

        os.makedirs(w + "/out")
        ours, theirs = {}, {}
        for r in range(rounds + 1):
            for files in groups.values():
                for f in files:
                    b = os.path.basename(f)[:-4]
                    pics = os.path.join(w, "out", b)
                    os.makedirs(pics, exist_ok=True)
                    t = time.perf_counter()
                    with open(os.path.join(w, "out", b + ".svg"), "wb") as sink:
                        subprocess.run([prog, "--convert", f, "1", pics], stdout=sink, stderr=subprocess.DEVNULL)
                    took = time.perf_counter() - t
                    if r:
                        ours.setdefault(f, []).append(took)
                    t = time.perf_counter()
                    run(["mutool", "convert", "-F", "svg", "-o", os.path.join(w, "out", "m-" + b + "-%d.svg"), f, "1"])
                    took = time.perf_counter() - t
                    if r:
                        theirs.setdefault(f, []).append(took)

        print("median of %d rounds, interleaved, process start included; load %s" %
              (rounds, " ".join(open("/proc/loadavg").read().split()[:3])))
        print("%-44s %10s %10s %7s" % ("page (ms)", "norvanta", "mutool", "ratio"))
        summary = []
        for name, files in groups.items():
            if not files:
                continue
            ratios = []
            for f in files:
                o, m = statistics.median(ours[f]) * 1000, statistics.median(theirs[f]) * 1000
                ratios.append(o / m)
                print("%-44s %10.1f %10.1f %7.2f" % (os.path.basename(f)[:44], o, m, o / m))
            so = sum(statistics.median(ours[f]) for f in files)
            sm = sum(statistics.median(theirs[f]) for f in files)
            summary.append("%-16s %3d files: median ratio %.2f, per page %.1f / %.1f ms (%.2f)" %
                           (name, len(files), statistics.median(ratios), so * 1000 / len(files),
                            sm * 1000 / len(files), so / sm))
        print()
        print("\n".join(summary))

        valid, texts, kept, agreed = 0, 0, 0, []
        for f in groups["corpus"]:
            svg = os.path.join(w, "out", os.path.basename(f)[:-4] + ".svg")
            if run(["xmllint", "--noout", svg]).returncode == 0:
                valid += 1
            ref = run(["pdftotext", "-q", f, "-"]).stdout.decode("utf-8", "replace")
            if ref.split():
                texts += 1
                a = agreement(svg_text(open(svg, encoding="utf-8", errors="replace").read()), ref)
                agreed.append(a)
                kept += a >= 0.5
        n = len(groups["corpus"])
        print("corpus checks: valid SVG %d/%d, text kept %d/%d (mean agreement with pdftotext %.3f)" %
              (valid, n, kept, texts, statistics.mean(agreed) if agreed else 0))
    finally:
        shutil.rmtree(w)


if __name__ == "__main__":
    main()
