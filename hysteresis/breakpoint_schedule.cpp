#include "hysteresis/breakpoint_schedule.h"

#include <algorithm>
#include <limits>

namespace rfim {

template <Branch B>
void BreakpointSchedule<B>::start(const LatticeState& state, const LatticePlane& spins, int n,
                                  std::span<const double> fields, int kept) {
    K_ = static_cast<int>(fields.size());
    kept_ = kept;
    const std::size_t sites = static_cast<std::size_t>(n) * n;
    words_ = sites / 64 + 1;
    sites_.resize(sites);
    breakpoints_.assign(64 * words_, Never);
    zeroBands_.assign(words_, 0);
    for (int t = 0; t < kept_; ++t) {
        StepSigns& signs = planes_[static_cast<std::size_t>(t)];
        signs.start.assign(words_, ~std::uint64_t{0});
        signs.end.assign(words_, 0);
    }
    alongScale_ = K_ >= 2 ? (K_ - 1) / (fields[0] - fields[static_cast<std::size_t>(K_ - 1)]) : 0.0;
    constexpr double Inf = std::numeric_limits<double>::infinity();
    constexpr double Before = B == Branch::Descending ? Inf : -Inf;
    steps_.assign(static_cast<std::size_t>(K_ + 3), -Before);
    steps_[0] = Before;
    std::copy(fields.begin(), fields.end(), steps_.begin() + 1);
    const double* e = state.ExchangeField.data();
    const double* r = state.RandomField.data();
    const double* prev = state.LocalFieldPrev.data();
    const double* local = state.LocalField.data();
    // The signs of the two evaluations before the branch, gathered a word at a time.
    StepSigns& older = signsOf(-1);
    StepSigns& newer = signsOf(0);
    auto startSign = [](double f) { return B == Branch::Descending ? f > 0.0 : f < 0.0; };
    auto endSign = [](double f) { return B == Branch::Descending ? f < 0.0 : f > 0.0; };
    std::uint64_t bits[4] = {};
    auto store = [&](int k) {
        const std::size_t w = static_cast<std::size_t>(k) / 64;
        // Bits past the last site keep the start sign.
        const std::uint64_t past = (k % 64 == 63) ? 0 : ~std::uint64_t{0} << (k % 64 + 1);
        older.start[w] = bits[0] | past;
        older.end[w] = bits[1];
        newer.start[w] = bits[2] | past;
        newer.end[w] = bits[3];
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
    };
    const Placing at = placing();
    int k = 0;
    for (int i = 1; i <= n; ++i) {
        const int row = spins.index(i, 1);
        for (int j = 0; j < n; ++j, ++k) {
            const int m = row + j;
            sites_[static_cast<std::size_t>(k)] = {.r = r[m], .e = e[m]};
            place(at, k, e[m]);
            const int bit = k % 64;
            bits[0] |= static_cast<std::uint64_t>(startSign(prev[m])) << bit;
            bits[1] |= static_cast<std::uint64_t>(endSign(prev[m])) << bit;
            bits[2] |= static_cast<std::uint64_t>(startSign(local[m])) << bit;
            bits[3] |= static_cast<std::uint64_t>(endSign(local[m])) << bit;
            if (bit == 63) {
                store(k);
            }
        }
    }
    if (k % 64 != 0) {
        store(k - 1);
    }
}

template class BreakpointSchedule<Branch::Descending>;
template class BreakpointSchedule<Branch::Ascending>;

}  // namespace rfim
