#!/bin/bash
# The file manager's thumbnails of saved documents: norvanta-thumbnailer
# against gdk-pixbuf-thumbnailer and vipsthumbnail on the same JPEGs as plain
# files, one process per file as the thumbnail factory runs them, start
# included. 200 documents (DOCS=n) each carrying a 1 MB 2400 x 1600 JPEG, at
# 256 and 512. Beside it: a document without a preview against /bin/true,
# and the peak memory for a 6000 x 4000 preview at 256. Installs the
# yardsticks, which the program itself never needs.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in libvips-tools libgdk-pixbuf2.0-bin python3-pil python3-numpy time; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

B=${BUILD:-build/release-bench}
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DZQ_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$B" -j3 --target norvanta-thumbnailer >/dev/null
T=$PWD/$B/norvanta-thumbnailer
N=${DOCS:-200}

# WORK=dir keeps the files there for another look.
if [[ -n ${WORK:-} ]]; then W=$WORK; else
  W=$(mktemp -d)
  trap 'rm -rf "$W"' EXIT
fi
mkdir -p "$W/docs" "$W/jpegs" "$W/out"
# Photo-like pictures (smooth colour with grain), JPEG quality chosen for the
# size; the documents begin as saved ones do.
/usr/bin/python3 - "$W" "$N" <<'PY'
import base64, io, shutil, sys
import numpy as np
from PIL import Image
w, n = sys.argv[1], int(sys.argv[2])
HEAD = b'{"format":"zar-quillbay","preview":"data:image/jpeg;base64,'
def photo(width, height, seed, target):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    base = np.stack([128 + 100 * np.sin(x / 173 + seed), 128 + 100 * np.cos(y / 131), 128 + 90 * np.sin((x + y) / 97)], -1)
    img = np.clip(base + rng.normal(0, 9, base.shape), 0, 255).astype(np.uint8)
    im = Image.fromarray(img, "RGB")
    for q in range(95, 20, -1):
        b = io.BytesIO()
        im.save(b, "JPEG", quality=q)
        if len(b.getvalue()) <= target:
            return b.getvalue()
    return b.getvalue()
def doc(jpeg):
    return HEAD + base64.b64encode(jpeg) + b'","pages":[]}'
pics = [photo(2400, 1600, s, 1_050_000) for s in range(4)]
for i in range(n):
    j = pics[i % len(pics)]
    open(f"{w}/jpegs/p{i:03}.jpg", "wb").write(j)
    open(f"{w}/docs/p{i:03}.mirvo", "wb").write(doc(j))
open(f"{w}/plain.mirvo", "wb").write(b'{"format":"zar-quillbay","pages":[]}')
big = photo(6000, 4000, 9, 3_000_000)
open(f"{w}/big.mirvo", "wb").write(doc(big))
open(f"{w}/big.jpg", "wb").write(big)
print(f"JPEG per document: {len(pics[0]) / 1e6:.2f} MB; 6000 x 4000 preview: {len(big) / 1e6:.2f} MB")
PY

# Per file: wall-clock milliseconds / CPU milliseconds (user and system, of
# every process the loop starts) for a command run once per file ($f).
per_file() {
  local cmd=$1 e u s
  shift
  printf '%s\n' "$@" >"$W/list"
  /usr/bin/time -f "%e %U %S" -o "$W/time" bash -c 'while read -r f; do '"$cmd"' >/dev/null 2>&1 || true; done <"$1"' _ "$W/list"
  read -r e u s <"$W/time"
  echo "$(echo "scale=1; $e * 1000 / $#" | bc)/$(echo "scale=1; ($u + $s) * 1000 / $#" | bc)"
}

echo "files: $N, one process each, start included (ms per file: wall-clock/CPU)"
printf '%-24s %14s %14s\n' "" 256 512
declare -A r
for s in 256 512; do
  r[ours$s]=$(per_file "'$T' -s $s \"\$f\" '$W/out/t.png'" "$W"/docs/*.mirvo)
  r[gdk$s]=$(per_file "gdk-pixbuf-thumbnailer -s $s \"\$f\" '$W/out/g.png'" "$W"/jpegs/*.jpg)
  r[vips$s]=$(per_file "vipsthumbnail \"\$f\" -s $s -o '$W/out/v.png'" "$W"/jpegs/*.jpg)
done
printf '%-24s %14s %14s\n' "norvanta-thumbnailer" "${r[ours256]}" "${r[ours512]}"
printf '%-24s %14s %14s\n' "gdk-pixbuf-thumbnailer" "${r[gdk256]}" "${r[gdk512]}"
printf '%-24s %14s %14s\n' "vipsthumbnail" "${r[vips256]}" "${r[vips512]}"

plain=()
for i in $(seq 1 "$N"); do plain+=("$W/plain.mirvo"); done
echo "no preview: norvanta-thumbnailer $(per_file "'$T' -s 256 \"\$f\" '$W/out/n.png'" "${plain[@]}")," \
  "/bin/true $(per_file "/bin/true \"\$f\"" "${plain[@]}")"

rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "peak RSS at 256 of a 6000 x 4000 picture (KiB): norvanta-thumbnailer" \
  "$(rss "$T" -s 256 "$W/big.mirvo" "$W/out/b.png")," \
  "gdk-pixbuf-thumbnailer $(rss gdk-pixbuf-thumbnailer -s 256 "$W/big.jpg" "$W/out/bg.png")," \
  "vipsthumbnail $(rss vipsthumbnail "$W/big.jpg" -s 256 -o "$W/out/bv.png")"
