#!/usr/bin/env bash
# The font service against fc-list, hb-shape and hb-view on the same fonts.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in libharfbuzz-bin fonts-noto-core fonts-noto-cjk fonts-inter-variable; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${need[@]}"
fi
cmake --preset release >/dev/null
cmake --build --preset release -j3 --target bench_fonts
build/release/bench/bench_fonts
