#!/usr/bin/env bash
# Builds the engine's tests with ThreadSanitizer and runs them, headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_TSAN=ON \
    -DTAVRIN_THREAD_CHECKS=ON -DTAVRIN_WERROR=ON >/dev/null
tests=$(sed -n 's/^tavrin_add_test(engine \([a-z_]*\).*/\1/p' "$root/tests/CMakeLists.txt")
# shellcheck disable=SC2086 # one target per word
cmake --build "$build" -j"$(nproc)" --target $tests db_writer file_worker engine_worker >/dev/null
# TSan's shadow memory needs the address layout that full address randomisation may not leave.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    setarch "$(uname -m)" -R ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^engine\.'
