#!/usr/bin/env bash
# Pictures for export through the running program's routes against the tools
# a user would pick instead, in the same run, process start included:
# - POST /picture/full of 24 MP JPEGs at side 2000 (and with "up") against
#   vipsthumbnail and ImageMagick's convert -resize;
# - POST /picture/encode to a CMYK JPEG and to a grey PNG with alpha against
#   convert -profile and vips icc_transform / colourspace;
# - POST /pdfpage of vector-heavy pages against pdftocairo -png -scale-to 3000;
# - how soon a save of an Edit Image file reaches GET /picture/updates;
# - the program's peak memory for a 16,000-pixel page.
#   bench/links_speed.sh [BUILD_DIR] [--only encode,full,...]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/release
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
[ -x "$build/norvanta" ] && [ -f "$build/Resources/ISOcoated_v2_300_bas.icc" ] || { echo "build first: cmake --preset release && cmake --build --preset release --target norvanta resources" >&2; exit 1; }
command -v vipsthumbnail >/dev/null && command -v convert-im6.q16 >/dev/null && command -v pdftocairo >/dev/null ||
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends libvips-tools imagemagick poppler-utils >/dev/null
work=${LINKS_SPEED_DIR:-/tmp/links_speed}
mkdir -p "$work"
. "$here/bench/running_program.sh"
start_program "$build/norvanta"
# Not exec: the exit trap stops the program once the figures are in.
python3 "$here/bench/links_speed.py" "$port" "$ppid" "$work" "$build" "$@"
