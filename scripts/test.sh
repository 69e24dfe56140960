#!/usr/bin/env bash
# Builds everything and runs every test: the release build (with the benchmarks compiled),
# the engine alone without Qt, the sanitizer build, then a short run of each fuzzer. The formatting check runs as one
# of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset release -DRFIM_BUILD_BENCH=ON >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset engine >/dev/null
cmake --build --preset engine -j "$jobs"
ctest --preset engine -j "$jobs"

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

# Each fuzzer for a few seconds, from the seeds in tests/fuzz/corpus; what it finds new is kept
# under build/fuzz/corpus for the next run.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in number_text disorder_file; do
    mkdir -p "build/fuzz/corpus/$target"
    if ! "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time=3 -max_len=4096 \
        "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1; then
        cat "build/fuzz/$target.log"
        exit 1
    fi
    tail -n 1 "build/fuzz/$target.log"
done
