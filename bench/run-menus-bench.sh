#!/usr/bin/env bash
# Times GET /menus on the release build with one document whose page (the
# stand-in document page, in page-test mode) answers its menu state at once.
# Prints the median and slowest of 50 requests; fails above 50 ms median.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j3 --target norvanta zq_windows_module resources
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp build/release/norvanta build/release/libnorvanta-windows.so "$dir/"
cp build/release/norvanta.identity "$dir/" 2>/dev/null || true
cp -r build/release/Resources "$dir/Resources"
mkdir -p "$dir/Resources/web" && cp tests/fixtures/web/* "$dir/Resources/web/"
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat > "$dir/run.sh" <<RUN
#!/usr/bin/env bash
env -i HOME="$dir" PATH="\$PATH" DISPLAY="\$DISPLAY" DBUS_SESSION_BUS_ADDRESS="\$DBUS_SESSION_BUS_ADDRESS" \
  ZQUILL_FILES_TEST_PORT=$port ZQUILL_FILES_TEST_NOWINDOW= ZQUILL_FILES_TEST_PAGES=1 TMPDIR="$dir" \
  XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
  "$dir/norvanta" &
pid=\$!
python3 - <<'PY'
import json, statistics, time, urllib.request
port = $port
base = f"http://127.0.0.1:{port}"
for _ in range(300):
    try:
        urllib.request.urlopen(base + "/ping"); break
    except Exception:
        time.sleep(0.05)
urllib.request.urlopen(urllib.request.Request(base + "/new", data=b"{}", headers={"Content-Type": "application/json"}))
log = "$dir/mirvo-test-$port.log"
for _ in range(600):
    try:
        if "page loaded" in open(log).read(): break
    except FileNotFoundError:
        pass
    time.sleep(0.05)
ms = []
for _ in range(50):
    t = time.perf_counter()
    body = json.load(urllib.request.urlopen(base + "/menus"))
    ms.append((time.perf_counter() - t) * 1000)
    assert body["ok"] and body["items"]
ms.sort()
print(f"GET /menus, {len(body['items'])} entries, a page that answers at once: median {statistics.median(ms):.1f} ms, slowest {ms[-1]:.1f} ms")
raise SystemExit(0 if statistics.median(ms) < 50 else 1)
PY
status=\$?
kill \$pid
exit \$status
RUN
chmod +x "$dir/run.sh"
pid=0
scripts/session.sh "$dir/run.sh"
