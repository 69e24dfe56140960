// A literal reference for Run's spin dynamics: after every site visit the whole exchange field
// is recomputed by a full neighbour-sum pass, and a map cell is painted with its rectangle
// fills. Plain and slow (n^4 per sweep): it checks the fast kernel and measures its speed-up.
#pragma once

#include "hysteresis/run_hysteresis.h"
#include "hysteresis/sweep_kernel.h"
#include "lattice/lattice_state.h"
#include "lattice/neighbour_sum.h"
#include "platform/canvas.h"
#include "platform/colors.h"
#include "platform/extended.h"
#include "platform/float_errors.h"

namespace rfim::literal {

inline double localField(const LatticeState& s, int i, int j) {
    return toDouble((Extended(s.ExchangeField(i, j)) + s.RandomField(i, j)) + s.AppliedField);
}

inline void InitLocalFields(LatticeState& s, int n) {
    NeighbourSum(s.ExchangeConst, s.Spin, n, s.ExchangeField, SumForm::Field);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            s.LocalFieldPrev(i, j) = localField(s, i, j);
            s.LocalField(i, j) = s.LocalFieldPrev(i, j);
        }
    }
}

inline void PaintSpinCell(const LatticeState& s, Canvas& image4, int i, int j) {
    if (i > 70 || j > 70) {
        return;
    }
    if (s.SpinReturn(i, j) == 1.0) {
        image4.setBrushColor(clBlack);
        image4.fillRect(4 * i, 4 * j, 4 * i + 5, 4 * j + 5);
    } else if (s.SpinReturn(i, j) == -1.0) {
        image4.setBrushColor(clWhite);
        image4.fillRect(4 * i, 4 * j, 4 * i + 5, 4 * j + 5);
    }
    if (s.Spin(i, j) == 1.0) {
        image4.setBrushColor(clSilver);
        image4.fillRect(4 * i, 4 * j, 4 * i + 5, 4 * j + 5);
    }
}

template <Branch B>
int SweepSites(LatticeState& s, int n, Canvas& image4) {
    LatticePlane& P = B == Branch::Descending ? s.Spin : s.SpinReturn;
    int flips = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            const Extended p = Extended(s.LocalFieldPrev(i, j)) * s.LocalField(i, j);
            if (B == Branch::Descending ? p < 0 : p <= 0) {
                P(i, j) = -P(i, j);
                ++flips;
            }
            s.LocalFieldPrev(i, j) = s.LocalField(i, j);
            NeighbourSum(s.ExchangeConst, P, n, s.ExchangeField, SumForm::Field);
            s.LocalField(i, j) = localField(s, i, j);
            if (B == Branch::Ascending) {
                literal::PaintSpinCell(s, image4, i, j);
            }
        }
    }
    return flips;
}

inline const SweepKernel Kernel{&InitLocalFields, &SweepSites<Branch::Descending>,
                                &SweepSites<Branch::Ascending>};

}  // namespace rfim::literal
