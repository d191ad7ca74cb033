#!/usr/bin/env bash
# Builds the tests of the code that runs plain threads with ThreadSanitizer and runs them,
# headless: the catalogue's checkpoint thread, the walk's stat helper, and the engine's tests with
# a killed or a second writing process. The other tests are left out, since their threads are Qt's
# own (the thread pool, QImage's conversions), whose locks this machine's uninstrumented Qt
# libraries hide (docs/threads.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_TSAN=ON \
    -DTAVRIN_THREAD_CHECKS=ON -DTAVRIN_WERROR=ON >/dev/null
tests=(tst_db tst_engine tst_enginewrites tst_fileutils tst_enginewalks)
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}" db_writer file_worker engine_worker \
    >/dev/null
pattern="^engine\\.($(IFS='|'; echo "${tests[*]}"))\$"
# TSan's shadow memory needs the address layout that full address randomisation may not leave.
# Some tests fork a child that starts threads, on purpose. What the uninstrumented Qt libraries do
# by themselves (QtTest's watchdog thread) is not ours to judge; our code is instrumented whole.
TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:ignore_noninstrumented_modules=1" \
    QT_QPA_PLATFORM=offscreen setarch "$(uname -m)" -R \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R "$pattern"
