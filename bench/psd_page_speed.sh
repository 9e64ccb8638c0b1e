#!/usr/bin/env bash
# Photoshop pictures: psd_layers --page (the program's renderer, from the
# stored merged image, then with --layers every layer composited) against
# ImageMagick's `convert file.psd[0] out.png` (the stored composite) and
# psd-tools' composite(force=True), on the fixture files, the Debian files
# among them and a 3000 x 2000 eight-layer ImageMagick file; then documents
# with layer styles, a visibility toggle with effects, and the distance
# transform and blur of effect masks against ImageMagick's. Median of three
# runs, process start included; peak memory of psd_layers. Then the running
# program: POST /picture/convert by curl with new bytes each round (its cache
# never answers), and a visibility toggle on a 50-layer 8000 x 6000 file at
# px 800 after the first preview. Also 200 and 16,000 groups inside one
# another, and a preview of 60 layers of 4000 x 3000 at px 2048 in the
# program (time, peak memory, memory after /psd/done), against ImageMagick;
# and visibility toggles of 100 layers of 4000 x 3000 at px 2048 in the
# program, against psd-tools compositing the same layers.
#   bench/psd_page_speed.sh [BUILD_DIR]   (default build/release)
# The machine's load is printed first: runs on a shared machine are slower.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
tool=$build/bench/psd_layers
prog=$build/norvanta
[ -x "$tool" ] && [ -x "$prog" ] || { echo "build psd_layers first: cmake --preset release && cmake --build --preset release --target psd_layers norvanta zq_windows_module zq_session_module" >&2; exit 1; }
command -v convert-im6.q16 >/dev/null && /usr/bin/python3 -c "import psd_tools" 2>/dev/null ||
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends imagemagick python3-psd-tools python3-pil >/dev/null
IM=convert-im6.q16
work=${PSD_SPEED_DIR:-/tmp/psd_page_speed}
mkdir -p "$work"
echo "$(nproc) cores, load:$(uptime | sed 's/.*load average://')"

big=$work/eight-3000x2000.psd
if [ ! -f "$big" ]; then
  args=(-size 3000x2000 gradient:navy-orange)
  modes=(Over Multiply Screen Overlay Darken Lighten SoftLight Difference)
  for ((k = 0; k < 8; ++k)); do
    args+=(\( -size "$((900 + k * 150))x$((600 + k * 100))" "gradient:#ff000080-#0000ffff" -alpha set
           -repage "+$((k * 211))+$((k * 137))" -set compose "${modes[$k]}" \))
  done
  $IM \( "${args[@]}" -background none -layers flatten \) "${args[@]}" -depth 8 -compress RLE -type TrueColorAlpha "$big"
fi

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
pt() {  # psd-tools compositing every layer, in a process of its own
  /usr/bin/python3 -c "import sys; from psd_tools import PSDImage; PSDImage.open(sys.argv[1]).composite(force=True).save(sys.argv[2])" "$1" "$2"
}

printf "%-26s %8s %8s %10s %10s %8s %8s\n" document merged layers convert[0] psd-tools peakMB ratio
for f in "$here"/tests/fixtures/psd/*.psd "$big"; do
  name=$(basename "$f")
  m=$(ms "$tool" "$f" --page "$work/m.png")
  l=$(ms "$tool" "$f" --page "$work/l.png" --layers)
  c=$(ms $IM "$f[0]" "$work/c.png")
  p=$(ms pt "$f" "$work/p.png")
  peak=$( (/usr/bin/time -f %M "$tool" "$f" --page "$work/l.png" --layers 2>&1 >/dev/null || true) | tail -1)
  printf "%-26s %8s %8s %10s %10s %8s %8s\n" "$name" "$m" "$l" "$c" "$p" "$((peak / 1024))" \
    "$(echo "scale=2; $l / ($c + 0.001)" | bc)"
done

# Layer styles: a 4000 x 3000 document of twelve styled layers (shadows of
# size 40, strokes, glows) and 80 whole-picture fill layers with shadows,
# both composited with their effects (no stored merged image stands for
# them), against the same tools.
styled=$work/styled-4000x3000.psd fills=$work/fills-4000x3000.psd manyfx=$work/fifty-fx-2000x1500.psd
[ -f "$styled" ] || /usr/bin/python3 "$here/bench/make_fx_docs.py" styled "$styled" 4000 3000 12
[ -f "$fills" ] || /usr/bin/python3 "$here/bench/make_fx_docs.py" fills "$fills" 4000 3000 80
[ -f "$manyfx" ] || /usr/bin/python3 "$here/bench/make_fx_docs.py" styled "$manyfx" 2000 1500 50
echo
printf "%-26s %8s %10s %10s %8s %8s\n" "styled document" layers convert[0] psd-tools peakMB ratio
for f in "$styled" "$fills"; do
  l=$(ms "$tool" "$f" --page "$work/l.png" --layers)
  c=$(ms $IM "$f[0]" "$work/c.png")
  # psd-tools takes minutes over the 80 whole-picture fills: left out there.
  p=-
  [ "$f" = "$fills" ] || p=$(ms pt "$f" "$work/p.png")
  peak=$( (/usr/bin/time -f %M "$tool" "$f" --page "$work/l.png" --layers 2>&1 >/dev/null || true) | tail -1)
  printf "%-26s %8s %10s %10s %8s %8s\n" "$(basename "$f")" "$l" "$c" "$p" "$((peak / 1024))" \
    "$(echo "scale=2; $l / ($c + 0.001)" | bc)"
done

# A visibility toggle on a held 50-layer document with effects at px 800,
# after the first preview.
echo
echo "held document, 50 styled layers at px 800: $("$tool" "$manyfx" --toggle --side 800)"

# The distance transform and the blur of effect masks on masks of 4000 x 3000
# and 8000 x 6000, each in a process of its own, against ImageMagick's (whose
# default resource limits refuse the blur at 8000 x 6000: "failed" then).
# Both read the same binary PGM, which costs next to nothing to decode.
echo
printf "%-26s %8s %10s %8s\n" mask ours convert ratio
imms() {  # like ms, but "failed" when ImageMagick fails
  if $IM "$@" >/dev/null 2>&1; then ms $IM "$@"; else echo failed; fi
}
for size in 4000x3000 8000x6000; do
  w=${size%x*} h=${size#*x}
  mask=$work/mask-$size.pgm
  [ -f "$mask" ] || $IM -size "$size" xc:black -fill white -draw "circle $((w / 2)),$((h / 2)) $((w / 2)),$((h / 12))" \
    -draw "rectangle $((w / 26)),$((h / 20)) $((w * 5 / 16)),$((h * 3 / 10))" -depth 8 "$mask"
  e=$(ms "$tool" "$mask" --edt)
  ce=$(imms "$mask" -morphology Distance Euclidean:4 null:)
  b=$(ms "$tool" "$mask" --blur 39)
  cb=$(imms "$mask" -blur 0x15 null:)
  ratio() { [ "$1" = failed ] && echo - || echo "scale=2; $1 / ($2 + 0.001)" | bc; }
  printf "%-26s %8s %10s %8s\n" "distance transform $size" "$e" "$ce" "$(ratio "$ce" "$e")"
  printf "%-26s %8s %10s %8s\n" "blur (sigma 15) $size" "$b" "$cb" "$(ratio "$cb" "$b")"
done

# Groups inside one another: 200 and 16,000 normal groups around one
# half-transparent 1000 x 1000 layer, composited (--layers) against
# ImageMagick reading the stored composite, each with its peak memory. The
# 16,000 levels are more than are drawn: ours answers with its sentence.
echo
printf "%-26s %8s %8s %10s %8s %s\n" "nested groups" layers peakMB convert[0] peakMB answer
peakmb() { (/usr/bin/time -f %M "$@" 2>&1 >/dev/null || true) | tail -1 | awk '{print int($1 / 1024)}'; }
for depth in 200 16000; do
  nest=$work/nested-$depth.psd
  [ -f "$nest" ] || /usr/bin/python3 "$here/bench/make_layered_psd.py" "$nest" 1000 1000 1 1000 1000 "$depth"
  l=$(ms "$tool" "$nest" --page "$work/l.png" --layers)
  c=$(ms $IM "$nest[0]" "$work/c.png")
  answer=$("$tool" "$nest" --page "$work/l.png" --layers | head -c 80 || true)
  printf "%-26s %8s %8s %10s %8s %s\n" "$(basename "$nest")" "$l" "$(peakmb "$tool" "$nest" --page "$work/l.png" --layers)" \
    "$c" "$(peakmb $IM "$nest[0]" "$work/c.png")" "$answer"
done

# The running program, as the page asks it.
. "$here/bench/running_program.sh"
start_program "$prog"
# No "Expect: 100-continue": the page never sends it, and curl would wait a
# second for an answer to it before sending a large body.
post() { curl -s -H 'Expect:' -o "$work/answer.json" -H 'Content-Type: application/json' --data-binary "$2" "http://127.0.0.1:$port$1"; }
convert_ms() {  # /picture/convert of the file with four new bytes after it, each round
  for r in 1 2 3; do
    { cat "$1"; head -c 4 /dev/urandom; } >"$work/round.psd"
    local s e
    s=$(date +%s%N)
    curl -s -H 'Expect:' -o "$work/answer.json" --data-binary @"$work/round.psd" "http://127.0.0.1:$port/picture/convert"
    e=$(date +%s%N)
    echo $(((e - s) / 1000000))
  done | median
}
echo
printf "%-26s %10s %10s %8s\n" document convert-route convert[0] ratio
for f in "$here"/tests/fixtures/psd/*.psd "$big"; do
  r=$(convert_ms "$f")
  grep -q '"ok":true' "$work/answer.json" || echo "  $(basename "$f"): $(head -c 200 "$work/answer.json")"
  c=$(ms $IM "$f[0]" "$work/c.png")
  printf "%-26s %10s %10s %8s\n" "$(basename "$f")" "$r" "$c" "$(echo "scale=2; $r / ($c + 0.001)" | bc)"
done

# Fifty half-transparent layers of 1600 x 1200 spread over 8000 x 6000.
many=$work/fifty-8000x6000.psd
[ -f "$many" ] || /usr/bin/python3 "$here/bench/make_layered_psd.py" "$many" 8000 6000 50 1600 1200
post /psd/layers "{\"path\":\"$many\"}"
key=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['layers'][0]['key'])" "$work/answer.json")
stamp() { date +%s%N; }
s=$(stamp); post /psd/preview "{\"path\":\"$many\",\"px\":800}"; e=$(stamp)
first=$(((e - s) / 1000000))
toggles=$(for shown in false true false; do
  s=$(stamp); post /psd/preview "{\"path\":\"$many\",\"px\":800,\"psd\":{\"v\":{\"$key\":$shown}}}"; e=$(stamp)
  echo $(((e - s) / 1000000))
done | median)
grep -q '"how":"layers"' "$work/answer.json" || echo "  the toggle did not draw the layers: $(head -c 200 "$work/answer.json")"
echo
echo "50 layers, 8000 x 6000, px 800: first preview ${first} ms, a visibility toggle ${toggles} ms (median of three)"

# Sixty half-transparent layers over the whole of a 4000 x 3000 picture (47 MB),
# one of them hidden at px 2048: the first preview draws every layer and
# fills the layer cache up to its budget. Time and the program's peak
# memory of that preview, its memory after /psd/done; ImageMagick reading
# the stored composite beside it.
sixty=$work/sixty-4000x3000.psd
[ -f "$sixty" ] || /usr/bin/python3 "$here/bench/make_layered_psd.py" "$sixty" 4000 3000 60 4000 3000
rss() { awk -v f="$1:" '$1 == f {print int($2 / 1024)}' "/proc/$ppid/status"; }
post /psd/done '{}'
echo 5 >"/proc/$ppid/clear_refs"
s=$(stamp); post /psd/preview "{\"path\":\"$sixty\",\"px\":2048,\"psd\":{\"v\":{\"x30\":false}}}"; e=$(stamp)
grep -q '"how":"layers"' "$work/answer.json" || echo "  the preview did not draw the layers: $(head -c 200 "$work/answer.json")"
held=$(rss VmRSS) peak=$(rss VmHWM)
post /psd/done "{\"path\":\"$sixty\"}"
sleep 1
echo
echo "60 layers, 4000 x 3000, px 2048, one hidden: $(((e - s) / 1000000)) ms, peak ${peak} MB, ${held} MB held after it, $(rss VmRSS) MB after /psd/done;" \
  "convert[0] $(ms $IM "$sixty[0]" "$work/c.png") ms, peak $(peakmb $IM "$sixty[0]" "$work/c.png") MB"

# A hundred half-transparent layers over the whole of a 4000 x 3000 picture
# (80 MB of run-length channels), toggled at px 2048 as the layer options
# dialog does: the first preview (one layer hidden) draws every layer and
# fills the layer cache up to its budget; then three toggles, each hiding
# another layer. Their median time and the program's peak memory over all
# four, its memory after /psd/done; psd-tools compositing the same layers
# (all but the one hidden) in the same run, with its peak memory.
hundred=$work/hundred-4000x3000.psd
[ -f "$hundred" ] || /usr/bin/python3 "$here/bench/make_layered_psd.py" "$hundred" 4000 3000 100 4000 3000
post /psd/done '{}'
echo 5 >"/proc/$ppid/clear_refs"
s=$(stamp); post /psd/preview "{\"path\":\"$hundred\",\"px\":2048,\"psd\":{\"v\":{\"x50\":false}}}"; e=$(stamp)
grep -q '"how":"layers"' "$work/answer.json" || echo "  the preview did not draw the layers: $(head -c 200 "$work/answer.json")"
first=$(((e - s) / 1000000))
toggle=$(for k in 51 52 53; do
  s=$(stamp); post /psd/preview "{\"path\":\"$hundred\",\"px\":2048,\"psd\":{\"v\":{\"x$k\":false}}}"; e=$(stamp)
  grep -q '"how":"layers"' "$work/answer.json" || echo "  the toggle did not draw the layers" >&2
  echo $(((e - s) / 1000000))
done | median)
peak=$(rss VmHWM)
post /psd/done "{\"path\":\"$hundred\"}"
sleep 1
ptms() {  # psd-tools compositing every layer but layer index 50, and its peak memory
  local s e m
  s=$(stamp)
  m=$( (/usr/bin/time -f %M /usr/bin/python3 -c "import sys; from psd_tools import PSDImage; p = PSDImage.open(sys.argv[1]); hidden = list(p)[50]; p.composite(force=True, layer_filter=lambda l: l.is_visible() and l is not hidden).save(sys.argv[2])" "$hundred" "$work/p.png" 2>&1 >/dev/null || true) | tail -1)
  e=$(stamp)
  echo "$(((e - s) / 1000000)) ms, peak $((m / 1024)) MB"
}
echo
echo "100 layers, 4000 x 3000, px 2048: first preview ${first} ms, a visibility toggle ${toggle} ms (median of three)," \
  "peak ${peak} MB, $(rss VmRSS) MB after /psd/done; psd-tools compositing the same layers: $(ptms)"
