#!/bin/sh
# Speech decoding against pocketsphinx_continuous, and start to listening
# through the program. Needs pocketsphinx, pocketsphinx-en-us and
# pocketsphinx-testdata (scripts/debian-packages.txt lists them).
set -e
cd "$(dirname "$0")/.."
cmake --build build/release -j3 --target bench_voice norvanta
(cd build/release/bench && ./bench_voice)
