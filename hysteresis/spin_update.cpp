#include "hysteresis/spin_update.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "hysteresis/spin_map.h"
#include "lattice/neighbour_sum.h"
#include "platform/extended.h"
#include "platform/float_errors.h"

namespace rfim {

void refuseLocalField(double f) {
    if (std::isnan(f)) {
        raiseInvalidOperation();
    }
    raiseOverflow();
}

namespace {

inline bool isFinite(double f) {
    return std::fabs(f) <= std::numeric_limits<double>::max();
}

// The field-form neighbour sum of (i, j) over P as a pass stores it; column N takes (i, 1)'s.
inline double exchangeAt(const LatticePlane& J, const LatticePlane& P, int n, int i, int j) {
    const double sum = NeighbourFieldAt(J, P, n, i, j);
    if (!isFinite(sum)) [[unlikely]] {
        raiseOverflow();
    }
    return sum;
}

inline int sign(double x) {
    return (x > 0.0) - (x < 0.0);
}

// After the spin of (i, j) flipped: re-evaluates, in the traversal order of a full pass, the
// entries whose neighbour sum holds that spin, and repeats each changed first-column entry in
// its row's last column. A sum past the double range stops it where a full pass would stop.
[[gnu::noinline]] void refreshExchangeAround(const LatticePlane& J, const LatticePlane& P, int n,
                                             int i, int j, LatticePlane& field) {
    if (n < 2) {
        return;
    }
    auto refresh = [&](int a, int b) { field(a, b) = exchangeAt(J, P, n, a, b); };
    if (i >= 2 && j < n) {
        refresh(i - 1, j);
        if (j == 1) {
            field(i - 1, n) = field(i - 1, 1);
        }
    }
    if (j >= 2) {
        refresh(i, j - 1);
    }
    if (j <= n - 2) {
        refresh(i, j + 1);
    }
    if (j == 2) {
        field(i, n) = field(i, 1);
    }
    if (i < n && j < n) {
        refresh(i + 1, j);
        if (j == 1) {
            field(i + 1, n) = field(i + 1, 1);
        }
    }
}

template <Branch B>
class Sweep {
public:
    Sweep(LatticeState& s, int n, Canvas& image4)
        : state_(s),
          P_(B == Branch::Descending ? s.Spin : s.SpinReturn),
          n_(n),
          row_(P_.row()),
          H_(s.AppliedField),
          image4_(image4),
          spin_(P_.data()),
          spinAtMin_(s.Spin.data()),
          prev_(s.LocalFieldPrev.data()),
          local_(s.LocalField.data()),
          exchange_(s.ExchangeField.data()),
          random_(s.RandomField.data()),
          bits_(image4.bits()) {}

    int run() {
        const int painted = B == Branch::Ascending ? std::min(n_, ShownSites) : 0;
        for (int i = 1; i <= n_; ++i) {
            const int paintTo = i <= painted ? painted : 0;
            int j = 1;
            for (; j <= paintTo; ++j) {
                visit<true>(i, j);
            }
            for (; j <= n_; ++j) {
                visit<false>(i, j);
            }
        }
        return flips_;
    }

private:
    template <bool paint>
    inline void visit(int i, int j) {
        const int k = (i - 1) * row_ + (j - 1);
        const double prev = prev_[k];
        const double now = local_[k];
        const int product = sign(prev) * sign(now);
        const bool flip = B == Branch::Descending ? product < 0 : product <= 0;
        prev_[k] = now;
        if (flip) [[unlikely]] {
            spin_[k] = -spin_[k];
            ++flips_;
            refreshExchangeAround(state_.ExchangeConst, P_, n_, i, j, state_.ExchangeField);
        }
        local_[k] = localField(exchange_[k], random_[k], H_);
        if constexpr (paint) {
            if (const std::optional<Color> color =
                    PaintSpinCell(bits_, i, j, spinAtMin_[k], spin_[k])) {
                image4_.setBrushColor(*color);
            }
        }
    }

    LatticeState& state_;
    LatticePlane& P_;
    const int n_;
    const int row_;  // every plane of the state has the same rows
    const double H_;
    Canvas& image4_;
    double* const spin_;
    const double* const spinAtMin_;
    double* const prev_;
    double* const local_;
    const double* const exchange_;
    const double* const random_;
    std::uint32_t* const bits_;
    int flips_ = 0;
};

}  // namespace

// One traversal: each site's exchange field, then both its local fields, before the next
// site, so a sum past the double range stops it with the earlier sites complete.
void InitLocalFields(LatticeState& state, int n) {
    const double H = state.AppliedField;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            state.ExchangeField(i, j) = j == n && n > 1
                                            ? state.ExchangeField(i, 1)
                                            : exchangeAt(state.ExchangeConst, state.Spin, n, i, j);
            const double f = localField(state.ExchangeField(i, j), state.RandomField(i, j), H);
            state.LocalFieldPrev(i, j) = f;
            state.LocalField(i, j) = f;
        }
    }
}

template <Branch B>
int SweepSites(LatticeState& state, int n, Canvas& image4) {
    return Sweep<B>(state, n, image4).run();
}

template int SweepSites<Branch::Descending>(LatticeState&, int, Canvas&);
template int SweepSites<Branch::Ascending>(LatticeState&, int, Canvas&);

const SweepKernel IncrementalSweepKernel{&InitLocalFields, &SweepSites<Branch::Descending>,
                                         &SweepSites<Branch::Ascending>};

}  // namespace rfim
