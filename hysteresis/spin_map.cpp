#include "hysteresis/spin_map.h"

namespace rfim {

void PaintSpinCell(const LatticeState& state, Canvas& image4, int i, int j) {
    if (i > SpinMapSites || j > SpinMapSites) {
        return;
    }
    Color color = clBlack;
    if (spinCellColor(state.Spin(i, j), state.SpinReturn(i, j), color)) {
        image4.setBrushColor(color);
        fillSpinCell(image4.bits(), i, j, color);
        // Re-storing one pixel marks the picture as changed for its viewers.
        const int x = 4 * i;
        const int y = 4 * j;
        image4.setRaw(x, y, image4.bits()[y * Canvas::Width + x]);
    }
}

}  // namespace rfim
