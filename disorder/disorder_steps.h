// The steps Run LEE Constants, Run QRF Fields and InstallDisorder share around their draws: a
// new lattice, the exchange constant of a site, the surface ratio and the energy map, and the
// standard deviation and map of the random fields.
#pragma once

#include "disorder/disorder_maps.h"
#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "lattice/cell_map.h"
#include "lattice/lattice_state.h"

namespace rfim {

// A new n x n lattice: its size, no enhanced site, the two shapes refreshed, the planes the
// sweep reads cleared over the square and every spin +1.
void startLattice(LatticeState& state, int n, LeeControls& form);

// Gives site (i, j) its exchange constant, counts it when enhanced and paints its cell (a
// site beyond the shown square, or a map that does not draw, has none to paint). Inline, as
// every site of a new lattice passes here.
inline void setExchangeConst(LatticeState& state, LeeControls& form, int i, int j, double J,
                             bool enhanced) {
    state.ExchangeConst(i, j) = J;
    if (enhanced) {
        ++state.EnhancedCount;
    }
    if (isShownSite(i, j) && form.Image1.draws()) {
        paintExchangeConstCell(form.Image1, i, j, enhanced);
    }
}

// The surface ratio shown, then the exchange energy and its map; raises on an overflow.
void finishExchangeConstants(LatticeState& state, int n, LeeControls& form);

// Before the fields of an n x n lattice are set: the shape refreshed, the plane cleared over
// the square (nothing for n <= 0).
void startRandomFields(LatticeState& state, int n, QrfControls& form);

// The standard deviation read from Edit2 and the map of the fields classed with it.
void finishRandomFields(LatticeState& state, int n, QrfControls& form);

}  // namespace rfim
