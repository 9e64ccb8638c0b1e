#!/usr/bin/env bash
# Builds the release program and runs it: ./run.sh [arguments for the program]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset release >/dev/null
# The program and all that the install takes (cmake --install may follow).
cmake --build --preset release -j"$(nproc)" --target installable
exec build/release/norvanta "$@"
