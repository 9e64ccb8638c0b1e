#!/usr/bin/env bash
# Runs the server benchmark against nginx in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v nginx >/dev/null || { apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx-light; }
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target bench_server
dir=$(mktemp -d)
chmod 755 "$dir"
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
# The same body as GET /ping answers.
printf '{"ok":true,"version":"0.1.0"}' > "$dir/ping.json"
cat > "$dir/nginx.conf" <<CONF
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$port;
    root $dir;
    default_type application/json;
  }
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir"
trap 'kill $(cat "$dir/nginx.pid") 2>/dev/null; rm -rf "$dir"' EXIT
sleep 0.3
ZQ_NGINX_PORT=$port build/release/bench/bench_server "$@"
