#!/usr/bin/env bash
# The layer check on a small tree of its own: one include up from lattice/, one sideways
# between the front ends, the study on a front end, Qt in the engine and in the study, the literal
# kernel on form/, the benchmark on the tests and on a front end; a tree that keeps the layers
# passes.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{platform/qt,lattice,disorder,hysteresis,form,study,app,cli,python,reference,bench}
printf '#include "platform/a.h"\n' >"$tree/lattice/plane.h"
printf '#include "platform/canvas.h"\n#include <QImage>\n' >"$tree/platform/qt/image.cpp"
printf '#include "form/f.h"\n#include "hysteresis/h.h"\n#include "study/ensemble.h"\n' >"$tree/cli/tool.cpp"
printf '#include "form/f.h"\n#include "disorder/d.h"\n' >"$tree/study/ensemble.cpp"
printf '#include "hysteresis/sweep_kernel.h"\n' >"$tree/reference/literal.cpp"
printf '#include "form/f.h"\n#include "reference/literal.h"\n' >"$tree/bench/bench.cpp"
printf '#include "study/realization.h"\n' >"$tree/python/module.cpp"
bash "$script" "$tree"

printf '#include "hysteresis/sweep.h"\n' >>"$tree/lattice/plane.h"
printf '#include "app/window.h"\n' >>"$tree/cli/tool.cpp"
printf '#include "cli/batch_tool.h"\n' >>"$tree/python/module.cpp"
printf '#include "python/module.h"\n' >"$tree/study/up.cpp"
printf '#include <QString>\n' >"$tree/disorder/maps.cpp"
printf '#include "cli/staged_output.h"\n#include <QImage>\n' >>"$tree/study/ensemble.cpp"
printf '#include "form/f.h"\n' >>"$tree/reference/literal.cpp"
printf '#include "tests/support/s.h"\n#include "cli/disorder_file.h"\n' >>"$tree/bench/bench.cpp"
if out=$(bash "$script" "$tree"); then
    echo "upward includes were not refused"
    exit 1
fi
expected="bench/bench.cpp:3: includes tests/, which lies above or beside its room
bench/bench.cpp:4: includes cli/, which lies above or beside its room
cli/tool.cpp:4: includes app/, which lies above or beside its room
disorder/maps.cpp:1: includes Qt below the front ends
lattice/plane.h:2: includes hysteresis/, which lies above or beside its room
python/module.cpp:2: includes cli/, which lies above or beside its room
reference/literal.cpp:2: includes form/, which lies above or beside its room
study/ensemble.cpp:3: includes cli/, which lies above or beside its room
study/ensemble.cpp:4: includes Qt below the front ends
study/up.cpp:1: includes python/, which lies above or beside its room
10 include(s) against the layers"
if [ "$out" != "$expected" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
    exit 1
fi
