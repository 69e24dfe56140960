#include "lattice/neighbour_sum.h"

#include <cassert>

#include "platform/float_errors.h"

namespace rfim {
namespace {

// One pass over the square. Sites are addressed by their offset k in the planes; the term of
// a neighbour at offset m is J[m] S[m], in the energy form times the site's own spin, with the
// product order of the edge classes (J S(n) S(i, j)) or of the interior (J S(i, j) S(n)).
template <SumForm form>
class Pass {
public:
    Pass(const LatticePlane& J, const LatticePlane& S, LatticePlane& out)
        : J_(J.data()),
          S_(S.data()),
          out_(out.data()),
          up_(-out.row()),
          down_(out.row()),
          plane_(out) {}

    void run(int n) {
        // Row 1: corner (1, 1), the first row, corner (1, N) copying (1, 1).
        store(offset(1, 1), edge(offset(1, 1), right_, down_));
        for (int j = 2; j < n; ++j) {
            const int k = offset(1, j);
            store(k, edge(k, right_, down_, left_));
        }
        copyFirstColumn(1, n);

        // Rows 2 .. N - 1: the first column, the interior, the last column copying column 1.
        for (int i = 2; i < n; ++i) {
            const int first = offset(i, 1);
            store(first, edge(first, right_, down_, up_));
            for (int j = 2; j < n; ++j) {
                store(offset(i, j), interior(offset(i, j)));
            }
            copyFirstColumn(i, n);
        }

        // Row N: corner (N, 1), the last row, corner (N, N) copying (N, 1).
        store(offset(n, 1), edge(offset(n, 1), right_, up_));
        for (int j = 2; j < n; ++j) {
            const int k = offset(n, j);
            store(k, edge(k, left_, up_, right_));
        }
        copyFirstColumn(n, n);
    }

private:
    int offset(int i, int j) const { return plane_.index(i, j); }

    Extended term(int m) const {
        return static_cast<Extended>(J_[m]) * static_cast<Extended>(S_[m]);
    }

    // Where every spin is +1 each product by a spin is exact and leaves J.
    Extended edgeTerm(int k, int m) const {
        if constexpr (form == SumForm::Bonds) {
            return static_cast<Extended>(J_[m]);
        } else if constexpr (form == SumForm::Field) {
            return term(m);
        } else {
            return term(m) * static_cast<Extended>(S_[k]);
        }
    }

    Extended interiorTerm(int k, int m) const {
        if constexpr (form == SumForm::Bonds) {
            return static_cast<Extended>(J_[m]);
        } else if constexpr (form == SumForm::Field) {
            return term(m);
        } else {
            return static_cast<Extended>(J_[m]) * static_cast<Extended>(S_[k]) *
                   static_cast<Extended>(S_[m]);
        }
    }

    Extended edge(int k, int d1, int d2) const { return edgeTerm(k, k + d1) + edgeTerm(k, k + d2); }
    Extended edge(int k, int d1, int d2, int d3) const {
        return edge(k, d1, d2) + edgeTerm(k, k + d3);
    }

    Extended interior(int k) const {
        return ((interiorTerm(k, k + left_) + interiorTerm(k, k + right_)) +
                interiorTerm(k, k + up_)) +
               interiorTerm(k, k + down_);
    }

    void store(int k, Extended sum) { out_[k] = toDouble(sum); }
    void copyFirstColumn(int i, int n) { out_[offset(i, n)] = out_[offset(i, 1)]; }

    const double* J_;
    const double* S_;
    double* out_;
    // Offsets in the planes of the neighbours (i - 1, j), (i + 1, j), (i, j - 1), (i, j + 1).
    const int up_;
    const int down_;
    static constexpr int left_ = -1;
    static constexpr int right_ = 1;
    const LatticePlane& plane_;
};

}  // namespace

void NeighbourSum(const LatticePlane& J, const LatticePlane& S, int n, LatticePlane& out,
                  SumForm form) {
    assert(n <= out.side() && J.row() == out.row() && S.row() == out.row());
    if (n < 1) {
        return;
    }
    if (n == 1) {
        out(1, 1) = 0.0;
        return;
    }
    switch (form) {
        case SumForm::Field:
            Pass<SumForm::Field>(J, S, out).run(n);
            break;
        case SumForm::Energy:
            Pass<SumForm::Energy>(J, S, out).run(n);
            break;
        case SumForm::Bonds:
            Pass<SumForm::Bonds>(J, S, out).run(n);
            break;
    }
}

}  // namespace rfim
