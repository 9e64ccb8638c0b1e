#!/usr/bin/env bash
# The font service against fc-list, hb-shape and hb-view on the same fonts,
# with the Noto families installed (installed by hand: the run skips
# without them). Rounds: the first argument (3).
set -euo pipefail
cd "$(dirname "$0")/.."
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in fonts-noto-core fonts-noto-cjk fonts-inter-variable; do
  if ! installed "$p"; then
    echo "skipped: $p is not installed"
    exit 0
  fi
done
if ! installed libharfbuzz-bin; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq libharfbuzz-bin
fi
cmake --preset release >/dev/null
cmake --build --preset release -j3 --target bench_fonts
build/release/bench/bench_fonts "${1:-3}"
