#!/usr/bin/env bash
# Opens the window on a virtual display, presses Run LEE Constants, Run QRF Fields and Run with
# the default texts, and saves the window as screenshots/window.png.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--on-display" ]; then
    program=$2
    out=$3
    "$program" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    window=$(xdotool search --sync --onlyvisible --name "Exchange bias simulation" | head -n 1)
    # Without a window manager the window sits where it asks to be, partly off the screen.
    xdotool windowmove --sync "$window" 0 0
    sleep 1
    # The centres of Run LEE Constants, Run QRF Fields and Run in the client area.
    for point in "800 63" "800 144" "688 672"; do
        read -r x y <<<"$point"
        xdotool mousemove --window "$window" "$x" "$y" click 1
        sleep 1
    done
    # Run with the defaults takes well under a second; the pictures show once it returns.
    xdotool mousemove --window "$window" 2 2
    sleep 3
    import -window "$window" "$out"
    exit 0
fi

RFIM_EXTRA_PACKAGES="xdotool imagemagick" bash scripts/install-deps.sh
# RFIM_BUILD_DIR picks another configured build folder than the release preset's.
build=${RFIM_BUILD_DIR:-build/release}
if [ -z "${RFIM_BUILD_DIR:-}" ]; then
    cmake --preset release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target TARVIK_ver_QELM_02_100_grey_white
mkdir -p screenshots
out=screenshots/window.png
xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash scripts/screenshot.sh --on-display "$build/app/TARVIK_ver_QELM_02_100_grey_white" "$out"
echo "Saved $out"
