// A literal reference for Run's spin dynamics: after every site visit the whole exchange field
// is recomputed by a full neighbour-sum pass, and a map cell is painted with its rectangle
// fills. Plain and slow (n^4 per sweep): it checks the fast kernel and measures its speed-up.
#pragma once

#include "hysteresis/run_types.h"
#include "hysteresis/sweep_kernel.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"

namespace rfim::literal {

// One traversal: at each site its exchange field, then both local fields.
void InitLocalFields(LatticeState& s, int n);

// Paints the spin-map cell of (i, j) from SpinReturn (black or white) and then Spin (silver).
void PaintSpinCell(const LatticeState& s, Canvas& image4, int i, int j);

// One branch's traversal, with a full neighbour-sum pass after every visit.
template <Branch B>
int SweepSites(LatticeState& s, int n, Canvas& image4);

extern template int SweepSites<Branch::Descending>(LatticeState&, int, Canvas&);
extern template int SweepSites<Branch::Ascending>(LatticeState&, int, Canvas&);

extern const SweepKernel Kernel;
// The same sweeps with the pass made only at a sweep's first visit and at visits that flip: bit
// for bit the same, and quick enough for lattices of a few hundred sites where few spins flip.
extern const SweepKernel PassOnFlipKernel;

}  // namespace rfim::literal
