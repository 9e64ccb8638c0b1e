#!/bin/sh
# Glyph catalogues end to end: a 10-page PDF without ToUnicode maps (Latin
# and Arabic set by pango-view in DejaVu Sans, glyphs renumbered into
# subsets) read by bench_glyph_text with cold catalogues, against what a
# user has without us: pdftoppm -r 300 and tesseract (eng+ara). Prints the
# letters each gets right and the time each takes.
#   bench/run-glyph-bench.sh [BUILD]    (default build/release)
# OCR_PAGES=N reads only the first N pages by OCR (its time is then scaled
# to all ten); tesseract runs one thread per page. ROUNDS=N (default 3)
# times both N times, taking turns, and prints the medians with the load.
# "ours" is the whole import (text elements of the converted pages); "ours,
# looks alone" each code's look without the lines around it.
set -e
ocr_pages=${OCR_PAGES:-10}
rounds=${ROUNDS:-3}
build=$(cd "${1:-build/release}" && pwd)
for p in poppler-utils tesseract-ocr tesseract-ocr-eng tesseract-ocr-ara pango1.0-tools qpdf; do
  dpkg -s "$p" >/dev/null 2>&1 || apt-get install -y --no-install-recommends "$p"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
latin = ("The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly. "
         "Pack my box with five dozen liquor jugs, then sphinx of black quartz judge my vow. ")
arabic = ("\u0641\u064a \u0627\u0644\u0635\u0628\u0627\u062d \u0630\u0647\u0628 \u0627\u0644\u0637\u0644\u0627\u0628 "
          "\u0625\u0644\u0649 \u0627\u0644\u0645\u062f\u0631\u0633\u0629 \u062b\u0645 \u0642\u0631\u0623\u0648\u0627 "
          "\u0643\u062a\u0628\u0627 \u062c\u062f\u064a\u062f\u0629 \u0639\u0646 \u062a\u0627\u0631\u064a\u062e "
          "\u0627\u0644\u0634\u0639\u0648\u0628 \u0648\u062d\u0636\u0627\u0631\u0627\u062a\u0647\u0627 \u0627\u0644\u0642\u062f\u064a\u0645\u0629")
for i in range(10):
    words = latin.split()
    l = " ".join(words[i % len(words):] + words[:i % len(words)])
    a = arabic.split()
    ar = " ".join(a[i % len(a):] + a[:i % len(a)])
    open("latin%d.txt" % i, "w").write((l + " ") * 3)
    open("arabic%d.txt" % i, "w").write((ar + " ") * 3)
    open("page%d.txt" % i, "w").write((l + " ") * 3 + "\n\n" + (ar + " ") * 3)
PY
# One page each: a Latin paragraph, then an Arabic one.
for i in 0 1 2 3 4 5 6 7 8 9; do
  pango-view -q --font="DejaVu Sans 12" --width=900 --wrap=word --output=p$i.pdf page$i.txt
done
qpdf --empty --pages p0.pdf p1.pdf p2.pdf p3.pdf p4.pdf p5.pdf p6.pdf p7.pdf p8.pdf p9.pdf -- doc.pdf
# ToUnicode maps out of reach: the key renamed in place, offsets kept.
qpdf --qdf --object-streams=disable doc.pdf qdf.pdf
sed 's|/ToUnicode|/ToUnicodX|g' qdf.pdf > bare.pdf
echo "pages: $(qpdf --show-npages bare.pdf)"
"$build/bench/bench_glyph_text" --looks bare.pdf > looks.txt
: > times.txt
for r in $(seq "$rounds"); do
  t0=$(date +%s.%N)
  "$build/bench/bench_glyph_text" bare.pdf > ours.txt
  t1=$(date +%s.%N)
  rm -f page-*
  pdftoppm -r 300 -gray -l "$ocr_pages" bare.pdf page
  for f in page-*.pgm; do OMP_THREAD_LIMIT=1 tesseract "$f" "${f%.pgm}" -l eng+ara >/dev/null 2>&1; done
  t2=$(date +%s.%N)
  echo "$t0 $t1 $t2 $(cut -d' ' -f1 /proc/loadavg)" >> times.txt
done
cat page-*.txt > ocr.txt
awk 'BEGIN { RS = "\f" } NR <= '"$ocr_pages"' { printf "%s", $0 }' ours.txt > ours-ocr-pages.txt
for i in $(seq 0 $((ocr_pages - 1))); do cat latin$i.txt; done > want-latin-ocr.txt
for i in $(seq 0 $((ocr_pages - 1))); do cat arabic$i.txt; done > want-arabic-ocr.txt
cat latin?.txt > want-latin.txt
cat arabic?.txt > want-arabic.txt
/usr/bin/python3 - "$ocr_pages" <<'PY'
import sys, collections, unicodedata, statistics
ocr_pages = int(sys.argv[1])
rows = [list(map(float, l.split())) for l in open("times.txt")]
def latin(s): return [c for c in s if c.isascii() and c.isalpha()]
def arabic(s): return collections.Counter(c for c in s if "\u0621" <= c <= "\u064a")
for name, f, wl, wa in (("ours", "ours.txt", "want-latin.txt", "want-arabic.txt"),
                        ("ours, looks alone", "looks.txt", "want-latin.txt", "want-arabic.txt"),
                        ("pdftoppm+tesseract", "ocr.txt", "want-latin-ocr.txt", "want-arabic-ocr.txt")):
    want_l = latin(open(wl).read())
    want_a = arabic(open(wa).read())
    # Compatibility forms count as their letters (the fi ligature is f, i).
    got = unicodedata.normalize("NFKC", open(f).read())
    gl = latin(got)
    import difflib
    lr = difflib.SequenceMatcher(None, want_l, gl, autojunk=False).ratio()
    ga = arabic(got)
    right = sum(min(n, ga[c]) for c, n in want_a.items())
    total = sum(want_a.values())
    print("%-20s latin exact %-5s latin match %6.2f%%  arabic letters %6.2f%% (%d of %d, %d extra)" %
          (name, gl == want_l, 100 * lr, 100 * right / total, right, total, sum(ga.values()) - right))
ours = statistics.median(t1 - t0 for t0, t1, t2, load in rows)
ocr = statistics.median((t2 - t1) * 10 / ocr_pages for t0, t1, t2, load in rows)
print("time for ten pages, median of %d rounds: ours %.2f s, pdftoppm+tesseract %.2f s%s, ratio %.1fx; load %s" %
      (len(rows), ours, ocr, "" if ocr_pages == 10 else " (scaled from %d pages)" % ocr_pages, ocr / ours,
       " ".join("%.1f" % r[3] for r in rows)))
PY
