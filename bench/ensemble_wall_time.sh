#!/usr/bin/env bash
# Wall time of an ensemble of 64 realisations at N = 100 on two threads against 64 single runs
# of the batch tool one after another. Usage: bench/ensemble_wall_time.sh [path to rfim-eb]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/cli/rfim-eb}
count=${RFIM_BENCH_REALIZATIONS:-64}
size=${RFIM_BENCH_SIZE:-100}
if [ ! -x "$tool" ]; then
    echo "no batch tool at $tool; build it first (cmake --build --preset release)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ensemble() {
    rm -rf "$work/ensemble"
    "$tool" --size "$size" --realizations "$count" --threads 2 --seed 1 --quiet \
        --out "$work/ensemble"
}
# The same ensemble on one thread separates the threads' gain from the processes' start-up.
ensemble1() {
    rm -rf "$work/ensemble1"
    "$tool" --size "$size" --realizations "$count" --threads 1 --seed 1 --quiet \
        --out "$work/ensemble1"
}
singles() {
    rm -rf "$work/single"
    mkdir -p "$work/single"
    for ((k = 0; k < count; ++k)); do
        "$tool" --size "$size" --seed "$k" --quiet --out "$work/single/$k"
    done
}
export -f ensemble ensemble1 singles
export tool count size work

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v hyperfine >/dev/null; then
    hyperfine --warmup 1 --runs 3 -n "ensemble of $count on 2 threads" 'bash -c ensemble' \
        -n "ensemble of $count on 1 thread" 'bash -c ensemble1' \
        -n "$count single runs in a row" 'bash -c singles'
else
    for what in ensemble ensemble1 singles; do
        start=$(date +%s.%N)
        "$what"
        end=$(date +%s.%N)
        printf '%-10s %8.2f s\n' "$what" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
    done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
