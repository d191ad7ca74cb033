#!/usr/bin/env bash
# Builds a release build of both programs and starts the window, on an optional folder or image
# file. The build shows its progress: a first build takes many minutes on a small machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "Building tavrin-desktop and tavrin in build/release (the first build takes a while)..."
cmake --build "$root/build/release" -j"$(nproc)" --target tavrin-desktop tavrin
echo "Built: $root/build/release/app/tavrin-desktop and $root/build/release/cli/tavrin"
exec "$root/build/release/app/tavrin-desktop" "$@"
