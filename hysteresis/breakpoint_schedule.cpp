#include "hysteresis/breakpoint_schedule.h"

#include <algorithm>
#include <limits>

namespace rfim {

template <Branch B>
void BreakpointSchedule<B>::start(LatticeState& state, const LatticePlane& spins, int n,
                                  std::span<const double> fields, int kept, HelperThread* helper) {
    K_ = static_cast<int>(fields.size());
    kept_ = kept;
    const std::size_t sites = static_cast<std::size_t>(n) * n;
    sites_ = sites;
    words_ = sites / 64 + 1;
    // Every code up to the last site is placed below; those past it stay Never.
    breakpoints_.resize(64 * words_);
    std::fill(breakpoints_.begin() + static_cast<std::ptrdiff_t>(sites), breakpoints_.end(), Never);
    zeroBands_.assign(words_, 0);
    // A step's signs are made word by word before they are read; those of steps -1 and 0 below.
    for (int t = 0; t < kept_; ++t) {
        StepSigns& signs = planes_[static_cast<std::size_t>(t)];
        signs.start.resize(words_);
        signs.end.resize(words_);
    }
    alongScale_ = K_ >= 2 ? (K_ - 1) / (fields[0] - fields[static_cast<std::size_t>(K_ - 1)]) : 0.0;
    constexpr double Inf = std::numeric_limits<double>::infinity();
    constexpr double Before = B == Branch::Descending ? Inf : -Inf;
    steps_.assign(static_cast<std::size_t>(K_ + 3), -Before);
    steps_[0] = Before;
    std::copy(fields.begin(), fields.end(), steps_.begin() + 1);
    const double* prev = state.LocalFieldPrev.data();
    const double* local = state.LocalField.data();
    inPlane_ = spins.row() == n;
    if (inPlane_) {
        e_ = state.ExchangeField.data();
        r_ = state.RandomField.data();
    } else {
        arrays_.exchange.resize(sites);
        arrays_.random.resize(sites);
        for (int i = 1; i <= n; ++i) {
            const auto row = static_cast<std::ptrdiff_t>(spins.index(i, 1));
            const auto to = static_cast<std::ptrdiff_t>(i - 1) * n;
            std::copy_n(state.ExchangeField.data() + row, n, arrays_.exchange.begin() + to);
            std::copy_n(state.RandomField.data() + row, n, arrays_.random.begin() + to);
        }
        e_ = arrays_.exchange.data();
        r_ = arrays_.random.data();
    }
    // The signs of the two evaluations before the branch, gathered a word at a time.
    StepSigns& older = signsOf(-1);
    StepSigns& newer = signsOf(0);
    // A last word without sites holds the start sign.
    older.start.back() = newer.start.back() = ~std::uint64_t{0};
    older.end.back() = newer.end.back() = 0;
    auto startSign = [](double f) { return B == Branch::Descending ? f > 0.0 : f < 0.0; };
    auto endSign = [](double f) { return B == Branch::Descending ? f < 0.0 : f > 0.0; };
    // The same for two sites by the vector unit: bit 0 for the first, bit 1 for the second.
    const __m128d zero = _mm_setzero_pd();
    auto startSigns = [zero](__m128d f) {
        return static_cast<std::uint64_t>(_mm_movemask_pd(
            B == Branch::Descending ? _mm_cmpgt_pd(f, zero) : _mm_cmplt_pd(f, zero)));
    };
    auto endSigns = [zero](__m128d f) {
        return static_cast<std::uint64_t>(_mm_movemask_pd(
            B == Branch::Descending ? _mm_cmplt_pd(f, zero) : _mm_cmpgt_pd(f, zero)));
    };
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
    // The sites the helper places: from a whole word on, so that the two threads write no
    // zero-band flag (a byte per word) in common.
    const int split =
        helper != nullptr ? static_cast<int>(sites / 128 * 64) : static_cast<int>(sites);
    auto placeLater = [&at, split, sites] {
        for (int m = split; m < static_cast<int>(sites); ++m) {
            place(at, m);
        }
    };
    if (helper != nullptr) {
        helper->start(placeLater);
    }
    int k = 0;
    for (int i = 1; i <= n; ++i) {
        const int row = spins.index(i, 1);
        const double* p = prev + row;
        const double* l = local + row;
        int j = 0;
        auto single = [&] {
            if (k < split) {
                place(at, k);
            }
            const int bit = k % 64;
            bits[0] |= static_cast<std::uint64_t>(startSign(p[j])) << bit;
            bits[1] |= static_cast<std::uint64_t>(endSign(p[j])) << bit;
            bits[2] |= static_cast<std::uint64_t>(startSign(l[j])) << bit;
            bits[3] |= static_cast<std::uint64_t>(endSign(l[j])) << bit;
            if (bit == 63) {
                store(k);
            }
            ++j;
            ++k;
        };
        // Two sites at a time from an even site number, so that both lie in one word.
        if (k % 2 != 0 && j < n) {
            single();
        }
        for (; j + 2 <= n; j += 2, k += 2) {
            if (k < split) {  // k is even, and so is split
                place(at, k);
                place(at, k + 1);
            }
            const int bit = k % 64;
            const __m128d a = _mm_loadu_pd(p + j);
            const __m128d b = _mm_loadu_pd(l + j);
            bits[0] |= startSigns(a) << bit;
            bits[1] |= endSigns(a) << bit;
            bits[2] |= startSigns(b) << bit;
            bits[3] |= endSigns(b) << bit;
            if (bit == 62) {
                store(k + 1);
            }
        }
        if (j < n) {
            single();
        }
    }
    if (k % 64 != 0) {
        store(k - 1);
    }
    if (helper != nullptr) {
        helper->wait();
    }
}

template class BreakpointSchedule<Branch::Descending>;
template class BreakpointSchedule<Branch::Ascending>;

}  // namespace rfim
