#!/usr/bin/env bash
# Builds a release build and runs every test, headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIN_WERROR="${TAVRIN_WERROR:-OFF}" >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" >/dev/null
QT_QPA_PLATFORM=offscreen ctest --test-dir "$root/build/release" --output-on-failure -j"$(nproc)"
