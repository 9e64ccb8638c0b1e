#!/usr/bin/env bash
# Builds the debug tree and runs the whole test suite inside its own
# display (Xvfb), D-Bus session and unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
preset=${PRESET:-debug}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
# Tests labelled long (minutes each) run only when asked: ./test.sh --long
skip=(-LE long)
if [[ ${1:-} == --long ]]; then
  skip=()
  shift
fi
exec scripts/session.sh ctest --preset "$preset" "${skip[@]}" "$@"
