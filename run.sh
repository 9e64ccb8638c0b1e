#!/usr/bin/env bash
# Builds the release program and runs it: ./run.sh [arguments for the program]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target norvanta resources
exec build/release/norvanta "$@"
