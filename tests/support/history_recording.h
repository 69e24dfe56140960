// Histories recorded step by step and compared: every step's spins, M and sums, every segment's
// end, the state and the spin map after the history, reported at their first difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "form/memory_form.h"
#include "hysteresis/field_history.h"
#include "hysteresis/sweep_kernel.h"
#include "tests/support/state_comparison.h"

namespace rfim {

// A lattice whose disorder the two disorder actions drew from their texts and a seed.
inline std::unique_ptr<LatticeState> disorder(int n, const std::string& dilution,
                                              const std::string& enhancement, const std::string& sd,
                                              std::uint64_t seed) {
    // A throwaway form holds the texts, with Edit5 giving the lattice size. Its generator's seed
    // is fixed so that the draws repeat, and Button1 is pressed before Button2.
    auto form = std::make_unique<MemoryForm>(FormTexts{
        .Edit1 = dilution, .Edit2 = sd, .Edit3 = enhancement, .Edit5 = std::to_string(n)});
    form->generator.setFixedSeed(seed);
    form->pressButton1();
    form->pressButton2();
    // The state is copied into its own LatticeState, so the result outlives the form.
    return std::make_unique<LatticeState>(form->state);
}

// One record per stepDone report, holding the report's values and a copy of its plane.
struct StepRecord {
    int segment;
    int cycle;
    Branch branch;
    int step;
    double H;
    double M;
    int flips;
    StepSpinSums sums;
    std::vector<double> spins;  // the step's plane, n x n in raster order
};

struct SegmentRecord {
    int segment;
    int cycle;
    Branch branch;
    int steps;
    double H;
    double M;
    std::vector<double> spins;
};

// Row i is the outer loop over 1..n and column j the inner, so site (i, j) lands at index (i-1)*n
// + (j-1).
inline std::vector<double> square(const LatticePlane& p, int n) {
    std::vector<double> out;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            out.push_back(p(i, j));
        }
    }
    return out;
}

// Reports are appended in the order they arrive, with none filtered out.
class HistoryRecorder final : public RunObserver {
public:
    void stepDone(const StepReport& r) override {
        steps.push_back({r.segment, r.cycle, r.branch, r.step, r.H, r.M, r.flips, r.sums,
                         square(r.spins, r.n)});
    }
    void segmentDone(const SegmentReport& r) override {
        segments.push_back({r.segment, r.cycle, r.branch, r.steps, r.H, r.M, square(r.spins, r.n)});
    }
    std::vector<StepRecord> steps;
    std::vector<SegmentRecord> segments;
};

// The first site, in raster order, where two squares of spins differ.
inline testing::AssertionResult sameSpins(const std::vector<double>& a,
                                          const std::vector<double>& b, int n) {
    // The comparison is by bits, so 0.0 against -0.0 counts as a difference. The index maps back
    // to 1-based (i, j): with n = 4, m = 5 gives site (2, 2).
    for (std::size_t m = 0; m < std::min(a.size(), b.size()); ++m) {
        if (!sameBits(a[m], b[m])) {
            return testing::AssertionFailure()
                   << "the spins differ first at site (" << m / n + 1 << ", " << m % n + 1
                   << "): " << bitsText(a[m]) << " against " << bitsText(b[m]);
        }
    }
    // Lengths are checked only after the common prefix, so a differing value is reported before a
    // size mismatch.
    if (a.size() != b.size()) {
        return testing::AssertionFailure() << a.size() << " spins against " << b.size();
    }
    return testing::AssertionSuccess();
}

struct HistoryOutcome {
    std::unique_ptr<LatticeState> state;
    std::unique_ptr<Canvas> image4 = std::make_unique<Canvas>();
    HistoryRecorder record;
};

inline HistoryOutcome runOn(const SweepKernel& kernel, const LatticeState& start, int n,
                            const std::vector<FieldSegment>& history) {
    // The state starts as a fresh copy of start, so one starting state can feed several kernels
    // unchanged.
    HistoryOutcome o{std::make_unique<LatticeState>(start), std::make_unique<Canvas>(), {}};
    runHistoryFromSaturation(kernel, *o.state, n, history, *o.image4, &o.record);
    return o;
}

// The first step (segment and step), site or value where two histories differ, then the
// segment ends, the whole state and the spin map.
inline testing::AssertionResult sameHistory(const HistoryOutcome& a, const HistoryOutcome& b,
                                            int n) {
    const auto& x = a.record.steps;
    const auto& y = b.record.steps;
    // Steps are compared pairwise in order, spins first, so a spin difference is reported with its
    // site.
    for (std::size_t k = 0; k < std::min(x.size(), y.size()); ++k) {
        const StepRecord& p = x[k];
        const StepRecord& q = y[k];
        auto where = [&] {
            return testing::AssertionFailure()
                   << "segment " << p.segment << " ("
                   << (p.branch == Branch::Descending ? "descending" : "ascending") << ") step "
                   << p.step << " at H " << bitsText(p.H) << ": ";
        };
        if (auto same = sameSpins(p.spins, q.spins, n); !same) {
            return where() << same.message();
        }
        // H and M are compared by bits, and the sums with their own operator==.
        if (p.segment != q.segment || p.cycle != q.cycle || p.branch != q.branch ||
            p.step != q.step || !sameBits(p.H, q.H) || !sameBits(p.M, q.M) || p.flips != q.flips ||
            !(p.sums == q.sums)) {
            return where() << "M " << bitsText(p.M) << " with " << p.flips << " flips against "
                           << "segment " << q.segment << " step " << q.step << " at H "
                           << bitsText(q.H) << ", M " << bitsText(q.M) << " with " << q.flips
                           << " flips";
        }
    }
    if (x.size() != y.size()) {
        return testing::AssertionFailure() << x.size() << " steps against " << y.size();
    }
    const auto& s = a.record.segments;
    const auto& t = b.record.segments;
    // Unlike the steps, segment counts are compared before their contents.
    if (s.size() != t.size()) {
        return testing::AssertionFailure() << s.size() << " segment ends against " << t.size();
    }
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k].steps != t[k].steps || !sameBits(s[k].H, t[k].H) || !sameBits(s[k].M, t[k].M)) {
            return testing::AssertionFailure() << "the end of segment " << k << " differs";
        }
        if (auto same = sameSpins(s[k].spins, t[k].spins, n); !same) {
            return same << " at the end of segment " << k;
        }
    }
    // After the records, the whole final state is compared, then the spin map pixel by pixel in
    // raster order.
    if (auto same = sameState(*a.state, *b.state); !same) {
        return same << " after the history";
    }
    for (int p = 0; p < Canvas::Width * Canvas::Height; ++p) {
        if (a.image4->bits()[p] != b.image4->bits()[p]) {
            return testing::AssertionFailure()
                   << "the spin maps differ first at pixel (" << p % Canvas::Width << ", "
                   << p / Canvas::Width << ")";
        }
    }
    return testing::AssertionSuccess();
}

// start and end come from the first and last listed field, so fields must not be empty.
inline FieldSegment listed(Branch b, std::vector<double> fields) {
    FieldSegment s;
    s.branch = b;
    s.start = fields.front();
    s.end = fields.back();
    s.fields = std::move(fields);
    return s;
}

}  // namespace rfim
