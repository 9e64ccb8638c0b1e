#!/bin/bash
# Recovery copies, in one run: a 200 MB copy streamed in 4 MiB parts over
# HTTP against `dd bs=4M conv=fsync` of the same bytes to the same disk, and
# reopening a 100 MB copy with 200 pictures at launch against `base64` of the
# same bytes. Each is measured ROUNDS times, the two sides interleaved, and
# the medians compared. SIZE_MB, REOPEN_MB and ROUNDS change the sizes;
# PARTS=write or PARTS=reopen runs one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j3 --target norvanta zq_windows_module >/dev/null
P=$PWD/build/release/norvanta
SIZE_MB=${SIZE_MB:-200}
REOPEN_MB=${REOPEN_MB:-100}
ROUNDS=${ROUNDS:-5}

W=$(mktemp -d "$PWD/build/recovery-bench.XXXXXX")
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$W"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
LOG=$W/mirvo-test-$port.log
launch() {
  rm -f "$LOG"
  ZQUILL_FILES_TEST_PORT=$port ZQUILL_FILES_TEST_NOWINDOW=1 ZQUILL_RECOVERY_DIR=$W/Recovery TMPDIR=$W \
    XDG_CONFIG_HOME=$W/config XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache \
    "$P" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 400); do curl -s -o /dev/null "http://127.0.0.1:$port/ping" && return; sleep 0.01; done
  echo "the program did not start" >&2
  exit 1
}
finish() {
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s.%N; }

PARTS=${PARTS:-write reopen}
if [[ $PARTS == *write* ]]; then
launch
curl -s -XPOST -d '{}' "http://127.0.0.1:$port/new" >/dev/null
for _ in $(seq 1 100); do grep -q 'new drawing' "$LOG" 2>/dev/null && break; sleep 0.05; done
id=$(grep -oE 'new drawing [0-9A-F-]{36}' "$LOG" | head -1 | cut -d' ' -f3)
head -c $((SIZE_MB << 20)) /dev/urandom >"$W/src"

# One connection per request, as the page makes them; the parts go straight
# from the file, 4 MiB at a time.
cat >"$W/write.py" <<'PY'
import http.client, json, sys, time
port, doc, src = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def post(path, body, kind="application/octet-stream"):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("POST", path, body=body, headers={"Content-Type": kind})
    r = json.loads(c.getresponse().read())
    c.close()
    return r
t0 = time.perf_counter()
b = post("/recovery/begin", json.dumps({"id": doc, "pics": [], "info": {"name": "Bench"}}), "application/json")
with open(src, "rb") as f:
    while True:
        piece = f.read(4 << 20)
        if not piece:
            break
        assert post("/recovery/part?id=%s&t=%s" % (doc, b["t"]), piece)["ok"]
e = post("/recovery/end?id=%s&t=%s" % (doc, b["t"]), b"")
assert e["ok"], e
print("%.3f" % (time.perf_counter() - t0))
PY
: >"$W/dd.all"
: >"$W/ours.all"
for _ in $(seq 1 "$ROUNDS"); do
  sync
  /usr/bin/time -f %e -o "$W/dd.time" dd if="$W/src" of="$W/dd.out" bs=4M conv=fsync 2>/dev/null
  cat "$W/dd.time" >>"$W/dd.all"
  rm -f "$W/dd.out"
  sync
  python3 "$W/write.py" "$port" "$id" "$W/src" >>"$W/ours.all"
done
finish
dd_s=$(median <"$W/dd.all")
ours_s=$(median <"$W/ours.all")
printf 'write %d MB (median of %d): dd conv=fsync %.3f s, recovery over HTTP %.3f s, ratio %.2f (aim 0.8 or better)\n' \
  "$SIZE_MB" "$ROUNDS" "$dd_s" "$ours_s" "$(echo "$dd_s / $ours_s" | bc -l)"
echo "  dd: $(tr '\n' ' ' <"$W/dd.all")  ours: $(tr '\n' ' ' <"$W/ours.all")"
rm -f "$W/src"
fi
[[ $PARTS == *reopen* ]] || exit 0

# The written copy is not the one to reopen.
rm -rf "$W/Recovery"
# A 100 MB copy: half the document text, half 200 pictures.
python3 - "$W/Recovery" "$REOPEN_MB" "$W/all" <<'PY'
import json, os, sys, uuid
root, mb, allpath = sys.argv[1], int(sys.argv[2]), sys.argv[3]
doc_id = str(uuid.uuid4()).upper()
d = os.path.join(root, doc_id)
os.makedirs(os.path.join(d, "pics"))
pic = (mb << 19) // 200
names = ["p%03d" % i for i in range(200)]
with open(allpath, "wb") as every:
    for n in names:
        b = os.urandom(pic)
        open(os.path.join(d, "pics", n + ".png"), "wb").write(b)
        every.write(b)
    text = b'{"t":"' + b"x" * ((mb << 19) - 8) + b'"}'
    every.write(text)
info = json.dumps({"name": "Big", "at": "2026-01-01T00:00:00Z", "pics": names}, separators=(",", ":")).encode()
with open(os.path.join(d, "drawing.json"), "wb") as f:
    f.write(b'{"info":' + info + b'\n,"doc":' + text + b'\n,"end":' + str(len(text)).encode() + b"}")
PY
sync
: >"$W/b64.all"
: >"$W/reopen.all"
for _ in $(seq 1 "$ROUNDS"); do
  /usr/bin/time -f %e -o "$W/b64.time" base64 -w0 "$W/all" >/dev/null
  cat "$W/b64.time" >>"$W/b64.all"
  # Launch to reopened document, less a launch with no copy to reopen.
  t0=$(now)
  launch
  while ! grep -q "Big opens again" "$LOG" 2>/dev/null; do sleep 0.005; done
  t1=$(now)
  finish
  mv "$W/Recovery" "$W/Recovery.off"
  t2=$(now)
  launch
  t3=$(now)
  finish
  rm -rf "$W/Recovery"
  mv "$W/Recovery.off" "$W/Recovery"
  echo "($t1 - $t0) - ($t3 - $t2)" | bc -l >>"$W/reopen.all"
done
b64_s=$(median <"$W/b64.all")
reopen_s=$(median <"$W/reopen.all")
printf 'reopen %d MB with 200 pictures (median of %d): base64 %.3f s, reopening %.3f s beyond a bare launch, %.3f s more (aim: under 1 s more)\n' \
  "$REOPEN_MB" "$ROUNDS" "$b64_s" "$reopen_s" "$(echo "$reopen_s - $b64_s" | bc -l)"
echo "  base64: $(tr '\n' ' ' <"$W/b64.all")  reopen: $(xargs printf '%.3f ' <"$W/reopen.all")"
