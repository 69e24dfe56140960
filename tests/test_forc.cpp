// First-order reversal curves: the grid, a shared descent against descents from scratch (and the
// literal kernel), and the FORC distribution on surfaces whose fit is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/forc.h"
#include "platform/extended.h"
#include "reference/literal_sweep.h"
#include "tests/support/band_setting.h"
#include "tests/support/history_recording.h"
#include "tests/support/state_comparison.h"

namespace rfim {
namespace {

// Each grid field must be formed straight from its index k, because stepping down by 0.05 again
// and again drifts. The test shows this by comparing the two over 120 steps.
TEST(Forc, GridFieldsAreFormedFromTheirIndex) {
    // Formed from k, every grid field lies within an ulp of 3 - 0.05 k; accumulated,
    // 3 - 0.05 - 0.05 - ... drifts further.
    double accumulated = 3;
    // This holds the largest gap seen between the step-by-step field and the exact 3 - 0.05 k. It
    // must end above 2^-49 to show that accumulating the steps really drifts further than the
    // 2^-51 bound that forcField meets.
    double drift = 0;
    for (int k = 1; k <= 120; ++k) {
        // Each step subtracts in Extended and then rounds back to double. Every rounding can add
        // error, and that error carries into the next step.
        accumulated = static_cast<double>(Extended(accumulated) - 0.05);
        const double exact = 3 - 0.05L * k;
        // 0x1p-51 is 2^-51, the spacing of doubles between 2 and 4, so the bound is at most an ulp
        // across this range.
        EXPECT_LE(std::fabs(forcField(3, 0.05, k) - exact), 0x1p-51) << k;
        drift = std::max(drift, std::fabs(accumulated - exact));
    }
    EXPECT_GT(drift, 0x1p-49);
    EXPECT_EQ(forcField(3, 0.05, 0), 3.0);
    // A quarter step is exact in binary, so 3 - 0.25 * 24 lands exactly on -3.
    EXPECT_EQ(forcField(3, 0.25, 24), -3.0);
    // 3 - 0.05 * 50 = 0.5, so 0.5 is index 50. Likewise -3 is index 120 and the start 3 is index
    // 0.
    EXPECT_EQ(forcGridIndex(3, 0.05, 0.5), 50);
    EXPECT_EQ(forcGridIndex(3, 0.05, -3), 120);
    EXPECT_EQ(forcGridIndex(3, 0.05, 3), 0);
    // 0.525 is 49.5 steps below 3, so it lies between grid points 49 and 50 and has no index. 3.05
    // lies above the start, and NaN is on no grid point.
    EXPECT_EQ(forcGridIndex(3, 0.05, 0.525), std::nullopt);
    EXPECT_EQ(forcGridIndex(3, 0.05, 3.05), std::nullopt);
    EXPECT_EQ(forcGridIndex(3, 0.05, std::nan("")), std::nullopt);
}

TEST(Forc, SharedDescentGivesTheCurvesOfDescentsFromScratch) {
    constexpr int n = 20;
    auto start = disorder(n, "0.04", "10", "2", 41);
    // The reversal indices are unordered and list 61 twice. The expected ks below show the curves
    // come back sorted by index with the repeat dropped.
    const std::vector<int> reversals = {61, 0, 1, 7, 40, 60, 61, 120, 2};
    auto sharedState = std::make_unique<LatticeState>(*start);
    auto scratchState = std::make_unique<LatticeState>(*start);
    auto canvas = std::make_unique<Canvas>();
    // This call passes no ForcDescent. Its curves are checked against those from
    // ForcDescent::PerCurve, which starts a descent for each curve. The two runs use separate
    // copies of the starting state but share one canvas.
    const auto shared = runForcs(FastSweepKernel, *sharedState, n, 3, 0.05, reversals, *canvas);
    const auto scratch = runForcs(FastSweepKernel, *scratchState, n, 3, 0.05, reversals, *canvas,
                                  ForcDescent::PerCurve);
    const std::vector<int> ks = {0, 1, 2, 7, 40, 60, 61, 120};
    ASSERT_EQ(shared.size(), ks.size());
    ASSERT_EQ(scratch.size(), ks.size());
    for (std::size_t c = 0; c < ks.size(); ++c) {
        const ForcCurve& a = shared[c];
        const ForcCurve& b = scratch[c];
        EXPECT_EQ(a.k, ks[c]);
        EXPECT_EQ(a.Hr, forcField(3, 0.05, ks[c]));
        // Curve k ascends from its reversal field back to 3 in steps of 0.05, so it has k + 1
        // points. For example, k = 7 starts at Hr = 2.65 and has 8 fields from 2.65 to 3.0.
        ASSERT_EQ(a.H.size(), static_cast<std::size_t>(ks[c] + 1));
        EXPECT_EQ(a.H.back(), 3.0);
        ASSERT_EQ(a.H, b.H);
        ASSERT_EQ(a.M.size(), a.H.size());
        for (std::size_t j = 0; j < a.M.size(); ++j) {
            // Each magnetisation must match exactly, not just closely. On failure, bitsText shows
            // both values.
            ASSERT_TRUE(sameBits(a.M[j], b.M[j]))
                << "curve Hr = " << a.Hr << " at H = " << a.H[j] << ": " << bitsText(a.M[j])
                << " against " << bitsText(b.M[j]);
        }
    }
    // The deepest curve climbs from below 0 to well above; the first ones never left the top.
    EXPECT_LT(shared.back().M.front(), 0.0);
    EXPECT_GT(shared.back().M.back(), 0.5);
    // The curve for k = 0 holds only H = 3. Its single value must equal the value at the top of
    // the curve for k = 1.
    EXPECT_EQ(shared[0].M, std::vector<double>{shared[1].M.back()});
    // And the literal kernel makes the same curves from scratch.
    auto literalState = std::make_unique<LatticeState>(*start);
    const std::vector<int> few = {7, 61};
    const auto literal =
        runForcs(literal::Kernel, *literalState, n, 3, 0.05, few, *canvas, ForcDescent::PerCurve);
    // Index 7 is element 3 of ks and index 61 is element 6, so these compare the same reversal
    // fields.
    EXPECT_EQ(literal[0].M, shared[3].M);
    EXPECT_EQ(literal[1].M, shared[6].M);
    {
        // The shared descent and the ascents in bands of four steps, the lower part of the
        // lattice on a second thread.
        const InBands bands(4, 2);
        auto bandedState = std::make_unique<LatticeState>(*start);
        const auto banded = runForcs(FastSweepKernel, *bandedState, n, 3, 0.05, reversals, *canvas);
        ASSERT_EQ(banded.size(), shared.size());
        for (std::size_t c = 0; c < shared.size(); ++c) {
            ASSERT_EQ(banded[c].M.size(), shared[c].M.size());
            for (std::size_t j = 0; j < shared[c].M.size(); ++j) {
                ASSERT_TRUE(sameBits(banded[c].M[j], shared[c].M[j]))
                    << "curve " << c << " at H = " << shared[c].H[j] << ": "
                    << bitsText(banded[c].M[j]) << " against " << bitsText(shared[c].M[j]);
            }
        }
    }
    // After every curve has climbed back to 3, each spin and each return spin of the shared state,
    // indexed from 1 to n, must be +1 again.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            ASSERT_EQ(sharedState->Spin(i, j), 1.0);
            ASSERT_EQ(sharedState->SpinReturn(i, j), 1.0);
        }
    }
}

TEST(Forc, EachCurveIsToldAndAnErrorOfTheListenerEndsTheSet) {
    constexpr int n = 12;
    auto start = disorder(n, "0.1", "5", "1.5", 7);
    // The repeated 10 gives three distinct curves. The listener therefore hears (made, all) as (1,
    // 3), (2, 3) and (3, 3).
    const std::vector<int> reversals = {30, 10, 10, 60};
    auto canvas = std::make_unique<Canvas>();
    for (const ForcDescent descent : {ForcDescent::Shared, ForcDescent::PerCurve}) {
        auto told = std::make_unique<LatticeState>(*start);
        auto quiet = std::make_unique<LatticeState>(*start);
        std::vector<std::pair<std::size_t, std::size_t>> calls;
        const auto curves =
            runForcs(FastSweepKernel, *told, n, 3, 0.05, reversals, *canvas, descent,
                     [&](std::size_t made, std::size_t all) { calls.emplace_back(made, all); });
        const auto plain =
            runForcs(FastSweepKernel, *quiet, n, 3, 0.05, reversals, *canvas, descent);
        const std::vector<std::pair<std::size_t, std::size_t>> expected = {{1, 3}, {2, 3}, {3, 3}};
        EXPECT_EQ(calls, expected);
        ASSERT_EQ(curves.size(), plain.size());
        for (std::size_t c = 0; c < curves.size(); ++c) {
            // Having a listener must not change any curve.
            EXPECT_EQ(curves[c].M, plain[c].M);
        }
        struct Enough {};
        std::size_t made = 0;
        auto stopped = std::make_unique<LatticeState>(*start);
        // The listener throws on the second curve. The exception must reach the caller and stop
        // the set, so made stays 2 and no third call follows.
        EXPECT_THROW(runForcs(FastSweepKernel, *stopped, n, 3, 0.05, reversals, *canvas, descent,
                              [&](std::size_t m, std::size_t) {
                                  made = m;
                                  if (m == 2) {
                                      throw Enough{};
                                  }
                              }),
                     Enough);
        EXPECT_EQ(made, 2u);
    }
}

// M(Hr, H) = quadratic on a grid; rows every 0.1, columns every 0.05, NaN below the diagonal.
ForcTable quadraticTable(double (*M)(double, double)) {
    // The table has 21 reversal rows from -1 to 1 and 41 field columns from -1 to 1. M is stored
    // row by row, one row per reversal field.
    ForcTable t;
    for (int k = 0; k <= 20; ++k) {
        t.reversal.push_back(-1 + 0.1 * k);
    }
    for (int k = 0; k <= 40; ++k) {
        t.field.push_back(-1 + 0.05 * k);
    }
    for (const double hr : t.reversal) {
        for (const double h : t.field) {
            // The 1e-12 slack keeps points whose fields are equal up to rounding, so the diagonal
            // point of each row is measured.
            t.M.push_back(h >= hr - 1e-12 ? M(hr, h) : std::nan(""));
        }
    }
    return t;
}

TEST(ForcDistribution, FitsSurfacesExactlyAwayFromTheDiagonal) {
    constexpr int sf = 2;
    const auto quadratic = [](double x, double y) {
        // The mixed term 0.4 x y gives a mixed derivative of 0.4. The expected rho of -0.2 below
        // is half of that, with the sign turned.
        return 0.3 + 0.2 * x - 0.1 * y + 0.05 * x * x + 0.07 * y * y + 0.4 * x * y;
    };
    const ForcTable t = quadraticTable(quadratic);
    const auto points = forcDistribution(t, sf);
    std::size_t measured = 0;
    for (const double m : t.M) {
        measured += !std::isnan(m);
    }
    ASSERT_EQ(points.size(), measured);
    int checked = 0;
    for (const ForcPoint& p : points) {
        // The fit also gives the rotated coordinates. For example, Hr = -1 and H = 1 give Hc = 1
        // and Hu = 0.
        EXPECT_DOUBLE_EQ(p.Hc, (p.H - p.Hr) / 2);
        EXPECT_DOUBLE_EQ(p.Hu, (p.H + p.Hr) / 2);
        // Away from the diagonal by more than the neighbourhood, every point fitted is measured,
        // edges of the table included.
        if (p.H - (p.Hr + sf * 0.1) > 2 * sf * 0.05 + 1e-9) {
            EXPECT_NEAR(p.rho, -0.2, 1e-9) << "Hr " << p.Hr << ", H " << p.H;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);

    // A sum of a function of Hr and one of H has no mixed derivative: rho 0 there, and on the
    // diagonal the extension M(Hr, Hr) gives a mixed term the fit sees.
    const auto separable = [](double x, double y) {
        // This function has no x y term, so its mixed derivative is 0 everywhere the table is
        // measured.
        return 0.5 * x * x - 0.2 * x + 0.3 * y * y + 0.5 * y;
    };
    bool diagonalSeen = false;
    for (const ForcPoint& p : forcDistribution(quadraticTable(separable), sf)) {
        if (p.H - (p.Hr + sf * 0.1) > 2 * sf * 0.05 + 1e-9) {
            EXPECT_NEAR(p.rho, 0.0, 1e-9);
        } else if (std::fabs(p.H - p.Hr) < 1e-9 && p.Hr > -0.5 && p.Hr < 0.5) {
            diagonalSeen = true;
            EXPECT_GT(std::fabs(p.rho), 1e-3) << "Hr " << p.Hr;
        }
    }
    EXPECT_TRUE(diagonalSeen);
}

TEST(ForcDistribution, MissingPointsTakeTheCurvesFirstValue) {
    const auto bilinear = [](double x, double y) { return x * y + 0.25 * y; };
    ForcTable missing = quadraticTable(bilinear);
    ForcTable filled = missing;
    const std::size_t cols = filled.field.size();
    for (std::size_t r = 0; r < filled.reversal.size(); ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            if (std::isnan(filled.M[r * cols + c])) {
                // Each missing point takes the curve's first value M(Hr, Hr). For example, the row
                // Hr = 0.5 is filled with 0.25 + 0.125 = 0.375.
                filled.M[r * cols + c] = bilinear(filled.reversal[r], filled.reversal[r]);
            }
        }
    }
    const auto a = forcDistribution(missing, 3);
    // The filled table has every point measured: keep those above the diagonal.
    std::vector<ForcPoint> b;
    for (const ForcPoint& p : forcDistribution(filled, 3)) {
        // The filled table yields a point for every cell, including those below the diagonal.
        // Dropping those lines its points up one to one with the measured points of the table with
        // gaps.
        if (p.H >= p.Hr - 1e-12) {
            b.push_back(p);
        }
    }
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_NEAR(a[k].rho, b[k].rho, 1e-12);
    }
    // A table of one curve has no mixed derivative to fit.
    ForcTable one;
    one.reversal = {0};
    one.field = {0, 0.1, 0.2};
    // With a single reversal row there is no change across Hr to fit, so every rho must be NaN.
    one.M = {0, 0.5, 1};
    for (const ForcPoint& p : forcDistribution(one, 3)) {
        EXPECT_TRUE(std::isnan(p.rho));
    }
}

TEST(ForcDistribution, TableHoldsEachCurveFromItsReversalField) {
    // One curve is a single point at Hr = 1, and the other runs from Hr = 0 over three fields. The
    // table's fields are the three distinct H values in ascending order. The reversal rows follow
    // the order of the curves, and cells that a curve never reached stay NaN.
    const std::vector<ForcCurve> curves = {{.k = 0, .Hr = 1, .H = {1}, .M = {1}},
                                           {.k = 2, .Hr = 0, .H = {0, 0.5, 1}, .M = {-1, 0, 1}}};
    const ForcTable t = forcTable(curves);
    EXPECT_EQ(t.field, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(t.reversal, (std::vector<double>{1, 0}));
    EXPECT_TRUE(std::isnan(t.at(0, 0)));
    EXPECT_TRUE(std::isnan(t.at(0, 1)));
    EXPECT_EQ(t.at(0, 2), 1);
    EXPECT_EQ(t.at(1, 0), -1);
    EXPECT_EQ(t.at(1, 2), 1);
}

}  // namespace
}  // namespace rfim
