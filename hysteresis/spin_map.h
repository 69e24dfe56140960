// The spin distribution map of Image4: during the ascending branch each visited site of the
// top-left 70 x 70 shows black (+1 now), white (-1 now) or silver (+1 at the minimum field).
#pragma once

#include <cstdint>

#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/colors.h"

namespace rfim {

inline constexpr int SpinMapSites = 70;

// The colour PaintSpinCell leaves on the cell of a site, or false where it paints nothing.
inline bool spinCellColor(double spinAtMin, double spinNow, Color& color) {
    bool painted = false;
    if (spinNow == 1.0) {
        color = clBlack;
        painted = true;
    } else if (spinNow == -1.0) {
        color = clWhite;
        painted = true;
    }
    if (spinAtMin == 1.0) {
        color = clSilver;
        painted = true;
    }
    return painted;
}

// Fills the 5 x 5 pixels of the cell of (i, j), from (4i, 4j), with an opaque colour: the
// pixels a rectangle fill from (4i, 4j) to (4i + 5, 4j + 5) gives. i and j lie in 1..70.
inline void fillSpinCell(std::uint32_t* bits, int i, int j, Color color) {
    const std::uint32_t argb = 0xFF000000u | color;
    std::uint32_t* row = bits + 4 * j * Canvas::Width + 4 * i;
    for (int y = 0; y < 5; ++y, row += Canvas::Width) {
        for (int x = 0; x < 5; ++x) {
            row[x] = argb;
        }
    }
}

// Paints the cell of (i, j) from SpinReturn (black or white) and then Spin (silver over it);
// a spin of neither +1 nor -1 paints nothing, as do sites beyond 70. Leaves the brush colour
// on the last colour painted.
void PaintSpinCell(const LatticeState& state, Canvas& image4, int i, int j);

}  // namespace rfim
