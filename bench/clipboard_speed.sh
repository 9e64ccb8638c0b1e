#!/usr/bin/env bash
# The clipboard against the tools a user would pick instead, in one run, on
# a display and a network of its own (so the fixed port is free):
#  1. a one-page vector PDF (a page of the pgf manual) pasted: GET /clipboard
#     against `xclip -o -t application/pdf | pdftocairo -svg -f 1 -l 1 - out.svg`;
#  2. the harness picture of that page (POST /testclipread) against
#     `pdftoppm -scale-to 1024 -singlefile -png`;
#  3. a 20 MB promised PDF reaching a waiting xclip (from the page's POST
#     /clipcopy/pdf) against `xclip -i` of the file, then `xclip -o`;
#  4. 50 MB of text copied in another program: GET /clipboard against
#     `xclip -o`.
# Median of three runs in milliseconds, process start included for the tools.
#   bench/clipboard_speed.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
prog=$build/norvanta
[ -x "$prog" ] || { echo "build first: cmake --preset release && cmake --build --preset release --target norvanta zq_windows_module zq_session_module" >&2; exit 1; }
for t in xclip pdftocairo pdftoppm qpdf Xvfb dbus-run-session; do
  command -v $t >/dev/null || apt-get -o DPkg::Lock::Timeout=900 install -y -qq xclip poppler-utils qpdf xvfb dbus >/dev/null
done
if [ -z "${ZQ_CLIP_NS:-}" ]; then
  exec env ZQ_CLIP_NS=1 unshare -n "$0" "$build"
fi
ip link set lo up
work=${CLIP_SPEED_DIR:-/tmp/clipboard_speed}
rm -rf "$work"
mkdir -p "$work"
manual=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
[ -f "$manual" ] || apt-get -o DPkg::Lock::Timeout=900 install -y -qq texlive-pictures-doc >/dev/null
qpdf --empty --pages "$manual" 40 -- "$work/page.pdf"
# 20 MB that begin as a PDF does: the promise carries bytes, it reads none.
{ printf '%%PDF-1.7\n'; head -c 20000000 /dev/urandom; } >"$work/big.pdf"

for n in $(seq 160 250); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }; done
Xvfb "$disp" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=$disp
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; kill "$xpid" 2>/dev/null || true; }
trap cleanup EXIT

# $1: port, then the environment of the run.
startProg() {
  local port=$1
  shift
  env -i HOME="$HOME" PATH="$PATH" DISPLAY="$DISPLAY" TMPDIR="$work" XDG_STATE_HOME="$work/state" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    ZQUILL_FILES_TEST_NOWINDOW=1 "$@" dbus-run-session -- "$prog" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do curl -s "http://127.0.0.1:$port/ping" >/dev/null && return; sleep 0.2; done
  echo "the program did not listen on $port" >&2
  exit 1
}
median() { sort -n | sed -n 2p; }
now() { date +%s%N; }
ms() {  # median of three runs of the command, in milliseconds
  for _ in 1 2 3; do
    local s e
    s=$(now)
    "$@" >/dev/null 2>&1 || true
    e=$(now)
    echo $(((e - s) / 1000000))
  done | median
}

# The general clipboard: the build's identifier gives the port.
id=$(sed -n 's/.*"CFBundleIdentifier": *"\([^"]*\)".*/\1/p' "$build/norvanta.identity")
case "$id" in *norvanta) port=3916 ;; *studio) port=3913 ;; *) port=3912 ;; esac
startProg $port
xclip -selection clipboard -t application/pdf -i "$work/page.pdf" >/dev/null 2>&1
sleep 0.3
ours=$(ms curl -s "http://127.0.0.1:$port/clipboard")
tool=$(ms bash -c "xclip -selection clipboard -o -t application/pdf | pdftocairo -svg -f 1 -l 1 - '$work/out.svg'")
paths=$(curl -s "http://127.0.0.1:$port/clipboard" | sed -n 's/.*"paths":\([0-9]*\).*/\1/p')
printf "%-44s %8s ms   %-52s %8s ms\n" "pasted page: GET /clipboard ($paths paths)" "$ours" "xclip -o | pdftocairo -svg" "$tool"

# The promised 20 MB PDF to a waiting program.
size=$(stat -c %s "$work/big.pdf")
promise() {
  local change
  change=$(curl -s -X POST -d '{"text":"t","pdf":true}' "http://127.0.0.1:$port/clipcopy" | sed -n 's/.*"change":\([0-9]*\).*/\1/p')
  xclip -selection clipboard -o -t application/pdf >"$work/got.pdf" 2>/dev/null &
  local x=$!
  sleep 0.3  # the program is waiting for it now
  local s e
  s=$(now)
  curl -s -H 'Expect:' -X POST --data-binary @"$work/big.pdf" "http://127.0.0.1:$port/clipcopy/pdf?change=$change" >/dev/null
  wait $x || true
  e=$(now)
  cmp -s "$work/got.pdf" "$work/big.pdf" || echo "the waiting xclip did not get the PDF" >&2
  echo $(((e - s) / 1000000))
}
ours=$(for _ in 1 2 3; do promise; done | median)
tool=$(ms bash -c "xclip -selection clipboard -t application/pdf -i '$work/big.pdf'; xclip -selection clipboard -o -t application/pdf > '$work/got2.pdf'")
printf "%-44s %8s ms   %-52s %8s ms\n" "promised PDF of $((size / 1000000)) MB to a waiting xclip" "$ours" "xclip -i, then xclip -o" "$tool"

# 50 MB of text copied in another program: GET /clipboard (which answers its
# first 100,000 characters) against `xclip -o` of the whole.
python3 -c "
import sys
line = 'Caf\u00e9 e\u0301t\u00e9 \u0627\u0644\u0633\u0644\u0627\u0645 text \U0001F469\u200d\U0001F467\n'
open(sys.argv[1], 'wb').write(line.encode() * (50_000_000 // len(line.encode())))
" "$work/big.txt"
before=$(curl -s "http://127.0.0.1:$port/clipboard?peek=1" | sed -n 's/.*"change":\([0-9]*\).*/\1/p')
xclip -selection clipboard -t UTF8_STRING -i "$work/big.txt" >/dev/null 2>&1
for _ in $(seq 1 100); do
  [ "$(curl -s "http://127.0.0.1:$port/clipboard?peek=1" | sed -n 's/.*"change":\([0-9]*\).*/\1/p')" != "$before" ] && break
  sleep 0.1
done
ours=$(ms curl -s "http://127.0.0.1:$port/clipboard")
got=$(curl -s "http://127.0.0.1:$port/clipboard" | python3 -c 'import json,sys; t=json.load(sys.stdin).get("text"); print("no text" if t is None else "%d code points" % len(t))')
tool=$(ms bash -c "xclip -selection clipboard -t UTF8_STRING -o >/dev/null")
printf "%-44s %8s ms   %-52s %8s ms\n" "50 MB pasted text: GET /clipboard ($got)" "$ours" "xclip -o" "$tool"

# The harness picture on a test pasteboard of its own.
tport=3987
startProg $tport ZQUILL_FILES_TEST_PORT=$tport ZQUILL_FILES_TEST_PAGES=1 ZQUILL_FILES_TEST_PASTEBOARD=CLIP_SPEED_BOARD
printf '{"items":{"com.adobe.pdf":{"b64":"%s"}}}' "$(base64 -w0 "$work/page.pdf")" >"$work/items.json"
curl -s -H 'Expect:' -X POST --data-binary @"$work/items.json" "http://127.0.0.1:$tport/testclip" >/dev/null
ours=$(ms curl -s -X POST "http://127.0.0.1:$tport/testclipread")
tool=$(ms pdftoppm -scale-to 1024 -singlefile -png "$work/page.pdf" "$work/pic")
printf "%-44s %8s ms   %-52s %8s ms\n" "harness picture: POST /testclipread" "$ours" "pdftoppm -scale-to 1024 -singlefile -png" "$tool"
