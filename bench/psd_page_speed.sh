#!/usr/bin/env bash
# Photoshop pictures: psd_layers --page (the program's renderer, from the
# stored merged image, then with --layers every layer composited) against
# ImageMagick's `convert file.psd[0] out.png` (the stored composite) and
# psd-tools' composite(force=True), on the fixture files, the Debian files
# among them and a 3000 x 2000 eight-layer ImageMagick file. Median of three
# runs, process start included; peak memory of psd_layers. Then the running
# program: POST /picture/convert by curl with new bytes each round (its cache
# never answers), and a visibility toggle on a 50-layer 8000 x 6000 file at
# px 800 after the first preview.
#   bench/psd_page_speed.sh [BUILD_DIR]   (default build/release)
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

# The running program, as the page asks it.
port=$(/usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
home=$(mktemp -d)
ZQUILL_FILES_TEST_PORT=$port ZQUILL_FILES_TEST_NOWINDOW=1 TMPDIR=$home XDG_STATE_HOME=$home/state \
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$prog" >/dev/null 2>&1 &
ppid=$!
trap 'kill $ppid 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$port/ping" && break; sleep 0.1; done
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
