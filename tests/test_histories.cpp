// Field histories and training cycles: the fast kernel against the literal one over named
// histories, the steps of a segment, the problems of a history, and cycle 1 against a plain Run.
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

#include "form/memory_form.h"
#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/field_history.h"
#include "hysteresis/sweep_kernel.h"
#include "reference/literal_sweep.h"
#include "tests/support/band_setting.h"
#include "tests/support/history_recording.h"
#include "tests/support/lattice_sized.h"
#include "tests/support/state_comparison.h"

namespace rfim {
namespace {

struct HistoryCase {
    const char* name;
    int n;
    const char* enhancement;
    const char* sd;
    std::uint64_t seed;
    std::vector<FieldSegment> history;
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name << " (N " << c.n << ", J " << c.enhancement << ", SD " << c.sd << ", seed "
        << c.seed << ", " << c.history.size() << " segments)";
}

std::vector<HistoryCase> historyCases() {
    const auto seg = [](double a, double b, double d) { return steppedSegment(a, b, d); };
    return {
        {"three cycles", 9, "10", "2", 31, trainingCycles(3, -3, 0.05, 3)},
        {"nested minor loops",
         10,
         "10",
         "1.5",
         32,
         {seg(3, -3, 0.04), seg(-3, 1, 0.04), seg(1, -1, 0.04), seg(-1, 0.5, 0.02),
          seg(0.5, -0.25, 0.02), seg(-0.25, 0.5, 0.02), seg(0.5, -3, 0.04), seg(-3, 3, 0.04)}},
        // A listed segment of one field, and a stepped one with a single step of its size.
        {"one-step segments",
         8,
         "5",
         "2",
         33,
         {seg(3, -0.5, 0.05), listed(Branch::Ascending, {-0.45}), seg(-0.4, -3, 0.05),
          listed(Branch::Ascending, {-3}), seg(-3, 3, 0.05)}},
        // Steps of a quarter are exact, so a segment can start at the very field where the one
        // before made its last step (one step past its end).
        {"a segment starts where the last one ended",
         9,
         "10",
         "2",
         34,
         {seg(3, -3, 0.25), seg(-3.25, 1, 0.25), seg(1.25, -1, 0.25), seg(-1.25, 3, 0.25)}},
        {"segments jump",
         9,
         "10",
         "2",
         35,
         {seg(3, -1, 0.05), seg(-2, 0.5, 0.05), seg(2.5, 0, 0.05), seg(-3, 3, 0.05)}},
        // Two descending segments in a row, the second jumping back up: the plane carries on.
        {"one branch twice",
         9,
         "-2",
         "2",
         36,
         {seg(3, 0, 0.05), seg(1, -3, 0.05), seg(-3, 0, 0.1), seg(0.5, 3, 0.1)}},
        {"fine and coarse steps, diluted",
         12,
         "10",
         "0.7",
         37,
         {seg(2, -2, 0.01), seg(-2, 2, 0.5), seg(2, -0.1, 0.006), seg(-0.1, 2, 0.006)}},
    };
}

class NamedHistory : public testing::TestWithParam<HistoryCase> {};

TEST_P(NamedHistory, FastKernelRunsItAsTheLiteralKernel) {
    const HistoryCase& c = GetParam();
    ASSERT_EQ(historyProblem(c.history), "");
    auto start =
        disorder(c.n, c.name == std::string("fine and coarse steps, diluted") ? "0.3" : "0.04",
                 c.enhancement, c.sd, c.seed);
    const HistoryOutcome fast = runOn(FastSweepKernel, *start, c.n, c.history);
    const HistoryOutcome literal = runOn(literal::Kernel, *start, c.n, c.history);
    ASSERT_TRUE(sameHistory(fast, literal, c.n));
    for (const int threads : {1, 2}) {
        // The sweeps in bands of rows, four steps at a time, over every segment, in one thread
        // or with the lower part of the lattice on a second.
        const InBands bands(4, threads);
        ASSERT_TRUE(sameHistory(runOn(FastSweepKernel, *start, c.n, c.history), literal, c.n))
            << threads << " threads";
    }
    {
        // On planes cut to the lattice, where the sweeps keep the exchange fields in their plane
        // during each segment: one by one and in bands, in one thread or two.
        const auto sized = sizedToLattice(*start, c.n);
        const HistoryOutcome reference = runOn(literal::Kernel, *sized, c.n, c.history);
        ASSERT_TRUE(sameHistory(runOn(FastSweepKernel, *sized, c.n, c.history), reference, c.n));
        for (const int threads : {1, 2}) {
            const InBands bands(4, threads);
            ASSERT_TRUE(sameHistory(runOn(FastSweepKernel, *sized, c.n, c.history), reference, c.n))
                << threads << " threads";
        }
    }

    // Every segment reported its end in order, each step its segment, and the spins are +1
    // again after the history.
    ASSERT_EQ(fast.record.segments.size(), c.history.size());
    int flips = 0;
    for (std::size_t k = 0; k < c.history.size(); ++k) {
        EXPECT_EQ(fast.record.segments[k].segment, static_cast<int>(k));
        EXPECT_EQ(fast.record.segments[k].branch, c.history[k].branch);
    }
    // Each segment's first step starts from the spins the one before ended with (turned into
    // its plane), all +1 for the first: they differ from those in exactly its flips.
    std::vector<double> before(static_cast<std::size_t>(c.n * c.n), 1.0);
    for (const StepRecord& s : fast.record.steps) {
        EXPECT_EQ(s.branch, c.history[static_cast<std::size_t>(s.segment)].branch);
        flips += s.flips;
        if (s.step == 1) {
            if (s.segment > 0) {
                before = fast.record.segments[static_cast<std::size_t>(s.segment - 1)].spins;
            }
            int changed = 0;
            for (std::size_t m = 0; m < before.size(); ++m) {
                changed += before[m] != s.spins[m];
            }
            EXPECT_EQ(changed, s.flips) << "segment " << s.segment;
        }
    }
    EXPECT_GT(flips, 0);
    for (int i = 1; i <= c.n; ++i) {
        for (int j = 1; j <= c.n; ++j) {
            ASSERT_EQ(fast.state->Spin(i, j), 1.0);
            ASSERT_EQ(fast.state->SpinReturn(i, j), 1.0);
        }
    }
}

std::string caseName(const testing::TestParamInfo<HistoryCase>& info) {
    std::string name;
    for (const char ch : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(FieldHistory, NamedHistory, testing::ValuesIn(historyCases()), caseName);

// A stepped segment steps as the Run's branches do: from its start by accumulated steps, the
// last one within a step past its end, and a step up to the segment's end on either side.
TEST(FieldHistory, SegmentsStepWithinTheirBounds) {
    const FieldSegment down = steppedSegment(1, 0.9, 0.05);
    EXPECT_EQ(down.branch, Branch::Descending);
    const std::vector<double> downFields = segmentFields(down);
    // 1, 0.95, 0.9 (0.8999...) and 0.85 (0.8499...): the accumulated 0.85 still lies above
    // 0.9 - 0.05 in extended precision.
    ASSERT_GE(downFields.size(), 3u);
    EXPECT_EQ(downFields[0], 1.0);
    EXPECT_EQ(downFields[1], 0.95);
    for (std::size_t k = 1; k < downFields.size(); ++k) {
        EXPECT_EQ(downFields[k], static_cast<double>(Extended(downFields[k - 1]) - 0.05));
        EXPECT_TRUE(boundsOf(down).holds(downFields[k]));
    }
    EXPECT_FALSE(boundsOf(down).holds(nextField(down, downFields.back())));

    const FieldSegment up = steppedSegment(-0.5, 0.5, 0.25);
    EXPECT_EQ(up.branch, Branch::Ascending);
    EXPECT_EQ(segmentFields(up), (std::vector<double>{-0.5, -0.25, 0, 0.25, 0.5, 0.75}));
}

TEST(FieldHistory, ProblemsNameTheirSegment) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Bad {
        std::vector<FieldSegment> history;
        const char* message;
    };
    FieldSegment away = steppedSegment(3, -3, 0.1);
    away.branch = Branch::Ascending;
    const Bad bad[] = {
        {{}, "the history has no segment"},
        {{steppedSegment(3, -3, 0.1), steppedSegment(-3, 3, 0)},
         "segment 2: the field step must be a finite number above 0"},
        {{steppedSegment(3, -3, -0.1)},
         "segment 1: the field step must be a finite number above 0"},
        {{steppedSegment(3, -3, inf)}, "segment 1: the field step must be a finite number above 0"},
        {{steppedSegment(inf, -3, 0.1)},
         "segment 1: the start and end fields must be finite numbers"},
        {{steppedSegment(1, 1, 0.1)}, "segment 1: the start and end fields are equal"},
        {{away}, "segment 1: the step points away from the segment's end"},
        {{steppedSegment(1e20, -3, 1e-10)},
         "segment 1: the field step is too small to move the field from its start"},
        {{listed(Branch::Descending, {1, 0.5, 0.5})},
         "segment 1: the fields do not move down at every step"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(historyProblem(b.history), b.message);
    }
}

// ---------------------------------------------------------------------------------------------
// Training cycles.

// The texts of the loop outputs, as the form shows them.
std::vector<std::string> loopOutputs(const MemoryForm& f) {
    return {f.MaskEdit3.text(), f.MaskEdit4.text(), f.MaskEdit5.text(),
            f.MaskEdit6.text(), f.MaskEdit7.text(), f.MaskEdit8.text()};
}

// Keeps the form's loop outputs at the end of every cycle.
class CycleOutputs final : public RunObserver {
public:
    explicit CycleOutputs(const MemoryForm& form) : form_(form) {}
    void stepDone(const StepReport& r) override { steps.stepDone(r); }
    void segmentDone(const SegmentReport& r) override {
        steps.segmentDone(r);
        if (r.branch == Branch::Ascending) {
            outputs.push_back(loopOutputs(form_));
        }
    }
    HistoryRecorder steps;
    std::vector<std::vector<std::string>> outputs;

private:
    const MemoryForm& form_;
};

TEST(TrainingCycles, CycleOneIsAPlainRunAndLaterCyclesCarryTheSpins) {
    const FormTexts texts{.Edit5 = "24", .Edit6 = "120"};
    constexpr std::uint64_t seed = 2024;
    auto plain = std::make_unique<MemoryForm>(texts);
    CycleOutputs plainRecord(*plain);
    plain->pressAll(seed, &plainRecord);

    auto cycled = std::make_unique<MemoryForm>(texts);
    cycled->generator.setFixedSeed(seed);
    cycled->pressButton1();
    cycled->pressButton2();
    auto literalState = std::make_unique<LatticeState>(cycled->state);
    CycleOutputs cycles(*cycled);
    RunCyclesWith(FastSweepKernel, cycled->state, cycled->run, 3, &cycles);

    // Cycle 1: the plain Run's steps and spins, and its outputs at the cycle's end.
    const auto& one = plainRecord.steps.steps;
    const auto& all = cycles.steps.steps;
    ASSERT_EQ(all.size(), 3 * one.size());
    for (std::size_t k = 0; k < one.size(); ++k) {
        ASSERT_EQ(all[k].cycle, 1);
        ASSERT_TRUE(sameBits(all[k].H, one[k].H) && sameBits(all[k].M, one[k].M) &&
                    all[k].flips == one[k].flips && all[k].step == one[k].step)
            << "step " << k;
        ASSERT_TRUE(sameSpins(all[k].spins, one[k].spins, 24)) << "step " << k;
    }
    ASSERT_EQ(cycles.outputs.size(), 3u);
    EXPECT_EQ(cycles.outputs[0], loopOutputs(*plain));
    for (std::size_t k = one.size(); k < all.size(); ++k) {
        ASSERT_EQ(all[k].cycle, k < 2 * one.size() ? 2 : 3);
        ASSERT_EQ(all[k].segment, 2 * (all[k].cycle - 1) + (all[k].branch == Branch::Ascending));
    }
    // The top of the loop is not saturated, so cycle 2 starts where cycle 1 ended rather than
    // from all spins +1, and its loop differs somewhere (a reset between cycles would repeat it).
    bool trained = false;
    for (std::size_t k = 0; k < one.size(); ++k) {
        trained |= !sameBits(all[one.size() + k].M, one[k].M);
    }
    EXPECT_TRUE(trained);
    EXPECT_NE(cycles.outputs[1], cycles.outputs[0]);
    // The same cycles from the literal kernel's history (visits that flip make the full pass;
    // bit for bit the same): spins carried, never reset, between cycles; the form shows the last
    // cycle's outputs.
    HistoryOutcome literal{std::move(literalState), std::make_unique<Canvas>(), {}};
    // The Run's step: (|3| + |-3|) / (0.5 * 120 steps).
    const auto step = static_cast<double>((3.0L + 3.0L) / (0.5L * 120));
    const std::vector<FieldSegment> history = trainingCycles(3, -3, step, 3);
    runHistoryFromSaturation(literal::PassOnFlipKernel, *literal.state, 24, history,
                             *literal.image4, &literal.record);
    ASSERT_EQ(literal.record.steps.size(), all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        ASSERT_TRUE(sameSpins(all[k].spins, literal.record.steps[k].spins, 24)) << "step " << k;
        ASSERT_TRUE(sameBits(all[k].M, literal.record.steps[k].M)) << "step " << k;
    }
    EXPECT_EQ(loopOutputs(*cycled), cycles.outputs[2]);
}

}  // namespace
}  // namespace rfim
