#!/usr/bin/env bash
# Photoshop decoding speed: psd_layers decoding every layer and the
# composite at full size against ImageMagick's `convert file.psd[0] out.png`
# (the composite) and `convert file.psd null:` (every layer), on large
# ImageMagick- and Krita-made documents (one of five layers of plasma and
# noise among them); fast mode at side 2000 beside them. Median of
# three runs, process start included; peak memory of psd_layers.
#   bench/psd_speed.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
tool=$build/bench/psd_layers
[ -x "$tool" ] || { echo "build psd_layers first: cmake --preset release && cmake --build --preset release --target psd_layers" >&2; exit 1; }
command -v convert-im6.q16 >/dev/null || apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends imagemagick >/dev/null
IM=convert-im6.q16
work=${PSD_SPEED_DIR:-/tmp/psd_speed}
mkdir -p "$work"

# name size depth compression layers
docs=(
  "a-3000x2000-8-rle 3000x2000 8 RLE 6"
  "b-4000x3000-16-zip 4000x3000 16 Zip 8"
  "c-6000x4000-8-zip 6000x4000 8 Zip 10"
  "d-8000x6000-8-rle 8000x6000 8 RLE 6"
  "e-3000x2000-16-rle 3000x2000 16 RLE 20"
)
make_doc() {
  local name=$1 size=$2 depth=$3 comp=$4 n=$5 f=$work/$1.psd
  [ -f "$f" ] && return
  local w=${size%x*} h=${size#*x} args=(-size "$size" gradient:navy-orange)
  for ((k = 0; k < n; ++k)); do
    local lw=$((w * (k % 3 + 2) / 5)) lh=$((h * (k % 4 + 2) / 6))
    case $((k % 3)) in
      0) args+=(\( -size "${lw}x${lh}" "gradient:#ff000080-#0000ffff" -repage "+$((k * 37 % (w - lw + 1)))+$((k * 53 % (h - lh + 1)))" \)) ;;
      1) args+=(\( -size "${lw}x${lh}" radial-gradient:white-green -repage "+$((k * 91 % (w - lw + 1)))+$((k * 17 % (h - lh + 1)))" \)) ;;
      2) args+=(\( -size "${lw}x${lh}" pattern:checkerboard -repage "+$((k * 13 % (w - lw + 1)))+$((k * 71 % (h - lh + 1)))" \)) ;;
    esac
  done
  $IM "${args[@]}" -depth "$depth" -compress "$comp" "$f"
}

# Five ImageMagick layers of gradients, plasma, half-transparent noise and a
# checkerboard over 3000 x 2000, run-length coded.
make_five() {
  local f=$work/$1.psd
  [ -f "$f" ] && return
  $IM -size 3000x2000 gradient:navy-orange \( -size 3000x2000 gradient:navy-orange \) \
    \( -size 1800x1200 plasma:fractal -repage +300+200 \) \
    \( -size 1500x1000 xc:gray50 +noise Random -alpha set -channel A -evaluate set 70% +channel -repage +900+500 \) \
    \( -size 1200x1400 pattern:checkerboard -repage +1700+300 \) \
    \( -size 2000x900 radial-gradient:white-green -repage +100+1000 \) -depth 8 -compress RLE "$f"
}

# Krita-made: an OpenRaster document of large layers exported headless
# (Krita wants a display: the test session gives one); left out without Krita.
make_krita() {
  local name=$1 w=$2 h=$3 n=$4 f=$work/$1.psd
  [ -f "$f" ] && return
  command -v krita >/dev/null || return 1
  /usr/bin/python3 - "$work/$name.ora" "$w" "$h" "$n" <<'PY'
import io, sys, zipfile
from PIL import Image
path, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def png(im):
    b = io.BytesIO(); im.save(b, "PNG", compress_level=1); return b.getvalue()
layers = [("Back", Image.linear_gradient("L").resize((w, h)).convert("RGBA"), 0, 0, "svg:src-over")]
for k in range(n - 1):
    lw, lh = w * (k % 3 + 2) // 5, h * (k % 4 + 2) // 6
    g = Image.radial_gradient("L").resize((lw, lh))
    im = Image.merge("RGBA", (g, Image.new("L", (lw, lh), 40 * k % 256), g.transpose(Image.FLIP_LEFT_RIGHT), g))
    op = ["svg:src-over", "svg:multiply", "svg:screen"][k % 3]
    layers.append((f"Layer {k}", im, k * 37 % (w - lw + 1), k * 53 % (h - lh + 1), op))
stack = "".join(f'<layer name="{nm}" src="data/{i}.png" x="{x}" y="{y}" opacity="0.8" composite-op="{op}"/>'
                for i, (nm, im, x, y, op) in reversed(list(enumerate(layers))))
with zipfile.ZipFile(path, "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "image/openraster")
    z.writestr("stack.xml", f'<?xml version="1.0"?><image w="{w}" h="{h}"><stack>{stack}</stack></image>')
    for i, (nm, im, x, y, op) in enumerate(layers):
        z.writestr(f"data/{i}.png", png(im))
PY
  "$here/scripts/session.sh" krita "$work/$name.ora" --export --export-filename "$f" >/dev/null 2>&1
  [ -f "$f" ]
}

median() { sort -n | sed -n 2p; }
ms() {  # median wall time of three runs of the command, in milliseconds
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s%N)
    echo $(((e - s) / 1000000))
  done | median
}

printf "%-22s %9s %8s %8s %9s %9s %10s %10s\n" document MB tool convert[0] allLayers fast2000 peakMB limitMB
krita_docs=("k-4000x3000-krita 4000 3000 8" "l-6000x4000-krita 6000 4000 12")
for doc in "${docs[@]}" "f-3000x2000-8-rle-five" "${krita_docs[@]}"; do
  if [[ $doc == *-five ]]; then
    name=$doc
    make_five "$name"
  elif [[ $doc == *krita* ]]; then
    read -r name w h n <<<"$doc"
    make_krita "$name" "$w" "$h" "$n" || { echo "$name: Krita could not make it, left out"; continue; }
  else
    read -r name size depth comp n <<<"$doc"
    make_doc "$name" "$size" "$depth" "$comp" "$n"
  fi
  f=$work/$name.psd
  t=$(ms "$tool" "$f")
  c=$(ms $IM "$f[0]" "$work/out.png")
  a=$(ms $IM "$f" null:)
  q=$(ms "$tool" "$f" --side 2000 --fast)
  peak=$(/usr/bin/time -f %M "$tool" "$f" 2>&1 >/dev/null | tail -1)
  # The allowance: file size + the layers' pixels at one byte per sample + 64 MiB.
  px=$("$tool" "$f" --side 1 | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(sum((l["b"] - l["t"]) * (l["r"] - l["l"]) * len(l["chans"]) for l in d["flat"]))')
  size_b=$(stat -c %s "$f")
  limit=$(((size_b + px) / 1048576 + 64))
  printf "%-22s %9.1f %8s %8s %9s %9s %10s %10s\n" "$name" "$(echo "$size_b / 1048576" | bc -l)" "$t" "$c" "$a" "$q" \
    "$((peak / 1024))" "$limit"
done
