#include "reference/literal_sweep.h"

#include "lattice/cell_map.h"
#include "lattice/neighbour_sum.h"
#include "platform/colors.h"
#include "platform/extended.h"
#include "platform/float_errors.h"

namespace rfim::literal {
namespace {

double localField(const LatticeState& s, int i, int j) {
    return toDouble((Extended(s.ExchangeField(i, j)) + s.RandomField(i, j)) + s.AppliedField);
}

// The field-form sum of (i, j) over Spin by the table of site classes, first match wins; the
// copy classes take the value already stored at their column-1 site. One site has no neighbours.
double exchangeField(const LatticeState& s, int n, int i, int j) {
    auto t = [&](int a, int b) { return Extended(s.ExchangeConst(a, b)) * s.Spin(a, b); };
    if (n == 1) {
        return 0.0;
    }
    if (i == 1 && j == 1) {
        return toDouble(t(i, j + 1) + t(i + 1, j));
    }
    if (i == n && j == 1) {
        return toDouble(t(i, j + 1) + t(i - 1, j));
    }
    if (j == n) {
        return s.ExchangeField(i, 1);
    }
    if (i == 1) {
        return toDouble((t(i, j + 1) + t(i + 1, j)) + t(i, j - 1));
    }
    if (i == n) {
        return toDouble((t(i, j - 1) + t(i - 1, j)) + t(i, j + 1));
    }
    if (j == 1) {
        return toDouble((t(i, j + 1) + t(i + 1, j)) + t(i - 1, j));
    }
    return toDouble(((t(i, j - 1) + t(i, j + 1)) + t(i - 1, j)) + t(i + 1, j));
}

}  // namespace

void InitLocalFields(LatticeState& s, int n) {
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            s.ExchangeField(i, j) = exchangeField(s, n, i, j);
            s.LocalFieldPrev(i, j) = localField(s, i, j);
            s.LocalField(i, j) = s.LocalFieldPrev(i, j);
        }
    }
}

void PaintSpinCell(const LatticeState& s, Canvas& image4, int i, int j) {
    if (s.SpinReturn(i, j) == 1.0) {
        paintCell(image4, i, j, clBlack);
    } else if (s.SpinReturn(i, j) == -1.0) {
        paintCell(image4, i, j, clWhite);
    }
    if (s.Spin(i, j) == 1.0) {
        paintCell(image4, i, j, clSilver);
    }
}

namespace {

// everyVisit false makes the pass only at the first visit of the sweep and at visits that flip:
// a pass over the spins of the pass before stores what it stored (and one that overflows meets
// the overflow at the first visit), so the sweep is the same, bit for bit, at a cost that
// allows lattices of a few hundred sites a side where few spins flip.
template <Branch B, bool everyVisit>
int sweep(LatticeState& s, int n, Canvas& image4) {
    LatticePlane& P = B == Branch::Descending ? s.Spin : s.SpinReturn;
    int flips = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            const Extended p = Extended(s.LocalFieldPrev(i, j)) * s.LocalField(i, j);
            const bool flip = B == Branch::Descending ? p < 0 : p <= 0;
            if (flip) {
                P(i, j) = -P(i, j);
                ++flips;
            }
            s.LocalFieldPrev(i, j) = s.LocalField(i, j);
            if (everyVisit || flip || (i == 1 && j == 1)) {
                NeighbourSum(s.ExchangeConst, P, n, s.ExchangeField, SumForm::Field);
            }
            s.LocalField(i, j) = localField(s, i, j);
            if (B == Branch::Ascending) {
                literal::PaintSpinCell(s, image4, i, j);
            }
        }
    }
    return flips;
}

}  // namespace

template <Branch B>
int SweepSites(LatticeState& s, int n, Canvas& image4) {
    return sweep<B, true>(s, n, image4);
}

template int SweepSites<Branch::Descending>(LatticeState&, int, Canvas&);
template int SweepSites<Branch::Ascending>(LatticeState&, int, Canvas&);

const SweepKernel Kernel{&InitLocalFields, &SweepSites<Branch::Descending>,
                         &SweepSites<Branch::Ascending>};
const SweepKernel PassOnFlipKernel{&InitLocalFields, &sweep<Branch::Descending, false>,
                                   &sweep<Branch::Ascending, false>};

}  // namespace rfim::literal
