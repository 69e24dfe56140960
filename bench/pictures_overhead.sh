#!/usr/bin/env bash
# Whole-process wall time of a single run at N = 50 with its five pictures against the same run
# with --no-pictures, the two interleaved; prints the medians, their ranges and the ratio of
# the medians. Usage: bench/pictures_overhead.sh [path to rfim-eb] (RFIM_BENCH_PAIRS pairs)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/cli/rfim-eb}
pairs=${RFIM_BENCH_PAIRS:-31}
if [ ! -x "$tool" ]; then
    echo "no batch tool at $tool; build it first (cmake --build --preset release)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Microseconds one run of the tool takes, from its start to its end.
micros() {
    local start end
    start=$(date +%s%N)
    "$tool" --size 50 --seed 5 --quiet "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for ((k = 0; k < pairs; ++k)); do
    rm -rf "$work/with" "$work/without"
    micros --out "$work/with" >>"$work/with.txt"
    micros --no-pictures --out "$work/without" >>"$work/without.txt"
done
# The median and range of a column of microseconds, in milliseconds.
summary() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { m = v[int((NR + 1) / 2)]
        printf "%.1f %.1f %.1f\n", m / 1000, v[1] / 1000, v[NR] / 1000 }'
}
read -r with withLow withHigh < <(summary "$work/with.txt")
read -r without withoutLow withoutHigh < <(summary "$work/without.txt")
printf 'with pictures     median %6.1f ms  (%.1f to %.1f)\n' "$with" "$withLow" "$withHigh"
printf 'without pictures  median %6.1f ms  (%.1f to %.1f)\n' "$without" "$withoutLow" "$withoutHigh"
awk -v a="$with" -v b="$without" -v n="$pairs" \
    'BEGIN { printf "ratio of the medians %.2f over %d interleaved pairs\n", a / b, n }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
