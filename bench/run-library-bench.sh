#!/bin/sh
# The picture library's routes against the tools a user would pick instead,
# in the same run, process start included for every side:
#   GET /lib/icons over the built icon library with 300 own logos and
#     hidden ids, against jq merging the same files;
#   GET /lib/flags over the shipped styles, against find | sort;
#   128-px thumbnails of 250 flags, against vipsthumbnail and ImageMagick's
#     convert -thumbnail (one process for all 250 each), uncached and cached.
# Usage: bench/run-library-bench.sh [BUILD_DIR] (default build/release).
# ICONLIB=folder reuses a folder holding ZAR-Icon-Library (else it is drawn,
# a few minutes).
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
need() { command -v "$1" >/dev/null 2>&1 || apt-get install -y "$2" >/dev/null; }
need jq jq
need hyperfine hyperfine
need curl curl
need vipsthumbnail libvips-tools
need convert-im6.q16 imagemagick
[ -x "$BUILD/norvanta" ] || { echo "build $BUILD first (cmake --build --preset release)"; exit 1; }
[ -f "$BUILD/Resources/Flags/LICENSES.txt" ] || cmake --build "$BUILD" --target flags

W=$(mktemp -d)
trap 'kill $PID 2>/dev/null; rm -rf "$W"' EXIT
if [ -z "${ICONLIB:-}" ]; then
  scripts/icon-library "$W/share"
  ICONLIB=$W/share
fi
LIB=$ICONLIB/ZAR-Icon-Library

# 300 own logos; 60 hidden logos and 100 hidden icons; 20 renamed icons.
python3 - "$W/logos" "$LIB" <<'EOF'
import json, os, shutil, sys
out, lib = sys.argv[1], sys.argv[2]
os.makedirs(out)
entries = json.load(open(lib + "/icons/library.json"))
src = lib + "/icons/" + entries[0]["id"] + ".png"
records = []
for n in range(1, 301):
    i = "k%04d" % n
    shutil.copyfile(src, f"{out}/{i}.png")
    records.append({"id": i, "name": f"Logo {n}", "ext": "png", "added": "2026-01-01T00:00:00Z"})
icons = [e["id"] for e in entries]
hidden = [f"k{n:04d}" for n in range(1, 301, 5)] + icons[::19][:100]
names = {i: "Named " + i for i in icons[5:25]}
for name, value in (("logos.json", records), ("hidden.json", {"deleted": sorted(hidden), "restored": []}),
                    ("names.json", names)):
    json.dump(value, open(f"{out}/{name}", "w"), indent=2, sort_keys=True)
EOF

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
env -i HOME="$W" PATH="$PATH" TMPDIR="$W" XDG_CONFIG_HOME="$W/config" XDG_DATA_HOME="$W/data" \
  XDG_STATE_HOME="$W/state" XDG_CACHE_HOME="$W/cache" XDG_DATA_DIRS="$ICONLIB" \
  ZQUILL_FILES_TEST_PORT="$PORT" ZQUILL_FILES_TEST_NOWINDOW=1 ZQUILL_LOGOS_DIR="$W/logos" \
  "$BUILD/norvanta" >/dev/null 2>&1 &
PID=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/ping" >/dev/null && break; sleep 0.1; done
U="http://127.0.0.1:$PORT"
FLAGS="$BUILD/Resources/Flags"

echo "== /lib/icons: $(curl -s "$U/lib/icons" | jq '.items | length') items, deleted $(curl -s "$U/lib/icons" | jq '.deleted')"
cat >"$W/merge.jq" <<'EOF'
($hidden[0].deleted // []) as $del
| ($names[0] // {}) as $nm
| ($libhidden[0] // []) as $lh
| [($logos[0] | reverse[] | select((.id | type) == "string" and (.id | IN($del[]) | not))
    | {id, name: (.name // "Logo"), kw: ((.name // "Logo") | ascii_downcase | split(" ") | map(select(. != ""))),
       cat: "logo", user: true, svg: (.ext == "svg")}),
   (($lib[0] + ($user[0] // []))[] | objects | select((.id | type) == "string" and (.id | startswith("g") | not)
       and (.id | IN($lh[]) | not) and (.id | IN($del[]) | not))
    | (if $nm[.id] then .name = $nm[.id] else . end) | .svg = true)]
| {ok: true, installed: true, items: ., deleted: 0, deletedIcons: 0}
EOF
hyperfine -N --warmup 5 --runs 50 \
  -n "GET /lib/icons (curl)" "curl -s -o /dev/null $U/lib/icons" \
  -n "jq merging the same files" \
  "jq -n --slurpfile lib $LIB/icons/library.json --slurpfile user /dev/null --slurpfile libhidden /dev/null --slurpfile logos $W/logos/logos.json --slurpfile hidden $W/logos/hidden.json --slurpfile names $W/logos/names.json -f $W/merge.jq -c"
echo "   the route's own time (curl's time_total, median of 20):"
for _ in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "$U/lib/icons"; done | sort -n | sed -n 10p

echo "== /lib/flags over $FLAGS"
# The shipped styles as the bundled root.
kill $PID; wait $PID 2>/dev/null || true
env -i HOME="$W" PATH="$PATH" TMPDIR="$W" XDG_CONFIG_HOME="$W/config" XDG_DATA_HOME="$W/data" \
  XDG_STATE_HOME="$W/state" XDG_CACHE_HOME="$W/cache" ZQUILL_FLAGS_BUNDLED="$(cd "$FLAGS" && pwd)" \
  ZQUILL_FILES_TEST_PORT="$PORT" ZQUILL_FILES_TEST_NOWINDOW=1 "$BUILD/norvanta" >/dev/null 2>&1 &
PID=$!
for _ in $(seq 100); do curl -sf "$U/ping" >/dev/null && break; sleep 0.1; done
hyperfine --warmup 5 --runs 50 \
  -n "GET /lib/flags (curl)" "curl -s -o /dev/null $U/lib/flags" \
  -n "find -iname '*.png' | sort" "find $FLAGS -iname '*.png' | sort >/dev/null"

echo "== 128-px thumbnails of 250 flags (Rectangle, 320 x 240)"
ls "$FLAGS/Rectangle" | head -250 >"$W/names"
python3 - "$W/names" "$U" "$W/urls" <<'EOF'
import sys, urllib.parse
names, base, out = sys.argv[1:]
with open(out, "w") as f:
    for px in range(120, 129):
        for n in open(names).read().splitlines():
            f.write(f'url = "{base}/lib/flag?style=Rectangle&name={urllib.parse.quote(n[:-4])}&thumb={px}"\noutput = "/dev/null"\n')
EOF
mkdir -p "$W/vips" "$W/im"
split -l 500 -d "$W/urls" "$W/urls."   # one file per size: 250 URLs each
# The same 250 files under plain names for the tools' command lines.
mkdir -p "$W/src"
i=0
while IFS= read -r n; do i=$((i + 1)); cp "$FLAGS/Rectangle/$n" "$W/src/f$i.png"; done <"$W/names"
files="$W/src/*.png"
# Each run of the uncached side asks for a size not asked before.
echo 0 >"$W/next"
hyperfine --runs 8 \
  -n "our thumbnails, uncached (a new size each run)" \
  "sh -c 'n=\$(cat $W/next); echo \$((n + 1)) >$W/next; curl -s -K $W/urls.0\$n'"
hyperfine --warmup 1 --runs 8 \
  -n "our thumbnails, cached" "curl -s -K $W/urls.08" \
  -n "vipsthumbnail -s 128" "vipsthumbnail -s 128 -o $W/vips/%s.png $files" \
  -n "convert -thumbnail 128x128" "convert-im6.q16 $files -thumbnail 128x128 $W/im/t%d.png"
echo "   one cached thumbnail (curl's time_total, median of 20):"
one=$(sed -n 1p "$W/urls.08" | sed 's/url = "\(.*\)"/\1/')
for _ in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "$one"; done | sort -n | sed -n 10p
