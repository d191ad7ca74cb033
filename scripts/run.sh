#!/usr/bin/env bash
# Builds a release build and starts the program, on an optional folder or image file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" --target tavrin-desktop >/dev/null
exec "$root/build/release/app/tavrin-desktop" "$@"
