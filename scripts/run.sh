#!/usr/bin/env bash
# Builds the program and opens its window. Arguments go to Qt (for instance -platform xcb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
targets=(--target TARVIK_ver_QELM_02_100_grey_white)
if [ -f cli/CMakeLists.txt ]; then
    targets+=(--target rfim-eb)
fi
cmake --build --preset release -j "$(nproc)" "${targets[@]}"

program=build/release/app/TARVIK_ver_QELM_02_100_grey_white
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MESSAGE
There is no display here (DISPLAY and WAYLAND_DISPLAY are empty), so the window cannot open.

To run it on a virtual X display instead:
    xvfb-run -a -s "-screen 0 1280x1024x24" $program

To simulate without a window, use the batch tool, built beside it:
    build/release/cli/rfim-eb --help
MESSAGE
    exit 1
fi
exec "$program" "$@"
