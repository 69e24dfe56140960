#!/usr/bin/env bash
# The layer check on a small tree of its own: one include up from lattice/, one sideways
# between the front ends, Qt in the engine; a tree that keeps the layers passes.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{platform/qt,lattice,disorder,hysteresis,form,app,cli}
printf '#include "platform/a.h"\n' >"$tree/lattice/plane.h"
printf '#include "platform/canvas.h"\n#include <QImage>\n' >"$tree/platform/qt/image.cpp"
printf '#include "form/f.h"\n#include "hysteresis/h.h"\n' >"$tree/cli/tool.cpp"
bash "$script" "$tree"

printf '#include "hysteresis/sweep.h"\n' >>"$tree/lattice/plane.h"
printf '#include "app/window.h"\n' >>"$tree/cli/tool.cpp"
printf '#include <QString>\n' >"$tree/disorder/maps.cpp"
if out=$(bash "$script" "$tree"); then
    echo "upward includes were not refused"
    exit 1
fi
expected="cli/tool.cpp:3: includes app/, which lies above or beside its room
disorder/maps.cpp:1: includes Qt below the front ends
lattice/plane.h:2: includes hysteresis/, which lies above or beside its room
3 include(s) against the layers"
if [ "$out" != "$expected" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
    exit 1
fi
