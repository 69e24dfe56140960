#!/usr/bin/env bash
# Builds everything and runs every test: the release build (with the benchmarks compiled) and
# all its tests, the engine alone without Qt (built, to prove it needs no Qt: its tests are
# the release build's, compiled the same), the sanitizer build of the engine and the batch tool
# with the fast tests, then a short run of each fuzzer. The formatting check runs as one of
# the tests. Where ccache is installed every build goes through it, so that a second clone on
# the same machine compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths below the clone are hashed relative to it, so clones elsewhere share the cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi

cmake --preset release -DRFIM_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset engine "${launcher[@]}" >/dev/null
cmake --build --preset engine -j "$jobs"

# The sanitizers over the fast tests; the window's tests run in the release build.
cmake --preset debug -DRFIM_BUILD_GUI=OFF "${launcher[@]}" >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs" -L fast

# Each fuzzer for a few seconds, from the seeds in tests/fuzz/corpus; what it finds new is kept
# under build/fuzz/corpus for the next run.
cmake --preset fuzz "${launcher[@]}" >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in number_text disorder_file kernel; do
    mkdir -p "build/fuzz/corpus/$target"
    if ! "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time=3 -max_len=4096 \
        "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1; then
        cat "build/fuzz/$target.log"
        exit 1
    fi
    tail -n 1 "build/fuzz/$target.log"
done
