#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the sanitizers and runs each for a bounded time
# (FUZZ_SECONDS, default 20) from its generated seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-20}
"$root/scripts/deps.sh" clang-14 libclang-rt-14-dev
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTAVRIN_FUZZ=ON -DTAVRIN_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] && [ -f "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    cp -r "$build/fuzz/${name}_seeds" "$work/$name"
    echo "fuzzing $name for ${seconds}s"
    # -rss_limit_mb and -malloc_limit_mb turn an unbounded allocation into a failure.
    (cd "$work" && "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 \
        -malloc_limit_mb=256 -print_final_stats=0 "$work/$name" 2>"$work/$name.log") || {
        tail -n 40 "$work/$name.log"
        echo "FAILED: $name"
        exit 1
    }
    grep -E '^#[0-9]+.*DONE' "$work/$name.log" | tail -n 1 || true
done
