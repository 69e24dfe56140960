#!/usr/bin/env bash
# Builds the program and opens its window; arguments go to Qt (for instance -platform xcb).
# Without a display it runs the default simulation with the batch tool instead, into a new
# folder results/<date>-<time>-seed<S>, prints its summary and the loop picture's path, and
# says how to open the window on a virtual display.
#
# RFIM_SKIP_BUILD=1 takes the programs as already built; RFIM_EB names the batch tool to run
# and RFIM_RESULTS the folder that receives the runs' folders.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/release/app/TARVIK_ver_QELM_02_100_grey_white
batch_tool=${RFIM_EB:-build/release/cli/rfim-eb}

if [ "${RFIM_SKIP_BUILD:-}" != 1 ]; then
    bash scripts/install-deps.sh
    cmake --preset release >/dev/null
    targets=(--target TARVIK_ver_QELM_02_100_grey_white --target rfim-eb)
    # The Python module too, where pybind11 and numpy let the configure step make it.
    if cmake --build --preset release --target help 2>/dev/null | grep -q '^rfim_eb_core:'; then
        targets+=(--target rfim_eb_core)
    fi
    cmake --build --preset release -j "$(nproc)" "${targets[@]}"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$program" "$@"
fi

# A seed of our own, so that the folder can be named after it before the run.
seed=$(od -An -N8 -tu8 /dev/urandom | tr -d ' ')
results=${RFIM_RESULTS:-results}
mkdir -p "$results"
results=$(cd "$results" && pwd)
folder="$results/$(date +%Y%m%d-%H%M%S)-seed$seed"
n=1
while [ -e "$folder" ]; do
    n=$((n + 1))
    folder="$results/$(date +%Y%m%d-%H%M%S)-seed$seed-$n"
done

"$batch_tool" --seed "$seed" --out "$folder"

cat <<MESSAGE

Results:      $folder
Loop picture: $folder/hysteresis-loop.png

There is no display here (DISPLAY and WAYLAND_DISPLAY are empty), so the window did not open.
To open it on a virtual X display:
    xvfb-run -a -s "-screen 0 1280x1024x24" $program
or save a picture of it with the default run: bash scripts/screenshot.sh
MESSAGE
