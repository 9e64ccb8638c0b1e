#!/bin/sh
# The outside converters the PDF benchmark measures against.
set -e
for p in poppler-utils mupdf-tools texlive-pictures-doc; do
  dpkg -s "$p" >/dev/null 2>&1 || apt-get install -y --no-install-recommends "$p"
done
