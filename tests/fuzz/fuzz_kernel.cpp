// Any bytes as a small Run: a lattice of 1 to 16 sites a side drawn by the disorder actions
// from form texts and a seed, the Run's texts, a second Run and a stop after a chosen step.
// The fast kernel, its steps one by one or in bands of rows, its signs by either vector unit,
// and the literal one must leave every step, error, plane, output and pixel the same, bit for
// bit; the first difference is named and aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "form/form_outputs.h"
#include "form/memory_form.h"
#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/scheduled_sweeps.h"
#include "hysteresis/sweep_kernel.h"
#include "platform/action_error.h"
#include "reference/literal_sweep.h"
#include "tests/support/state_planes.h"

namespace rfim {
namespace {

// Names the first difference on stderr and aborts, so the fuzzer keeps the input.
[[noreturn]] void differs(const std::string& what) {
    std::fprintf(stderr, "the fast kernel differs from the literal one: %s\n", what.c_str());
    std::abort();
}

// Compares raw bits, so 0 and -0 differ and a NaN equals a NaN with the same bits.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string at(int i, int j) {
    return "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
}

struct Case {
    int n = 1;
    std::string dilution, enhancement, sd;
    std::uint64_t seed = 0;
    bool zeroRandomFields = false;
    MemoryForm::RunTexts texts;
    int runs = 1;
    int stopStep = 0;  // > 0: stop after this step of stopBranch
    Branch stopBranch = Branch::Descending;
};

// A text from the table, now and then one of a few bytes.
std::string text(FuzzedDataProvider& in, const std::vector<std::string>& table) {
    // One draw in 16 takes a random text of up to 6 bytes in place of a table entry.
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        return in.ConsumeRandomLengthString(6);
    }
    return table[in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)];
}

// Reads its fields from the input in a fixed order, so the same bytes always give the same case.
Case decode(FuzzedDataProvider& in) {
    static const std::vector<std::string> dilutions = {"0", "0.1", "0.3", "0.6", "1"};
    static const std::vector<std::string> enhancements = {"10", "2", "1", "-1", "0.5", "0", "0.1"};
    static const std::vector<std::string> deviations = {"0", "0.5", "1", "2", "4"};
    static const std::vector<std::string> fields = {"-5",     "-3",    "-1",     "-0.5", "0",
                                                    "0.25",   "1",     "2",      "3",    "5",
                                                    "1e-320", "1e300", "-1e301", "0.1",  "-2.5"};
    Case c;
    c.n = in.ConsumeIntegralInRange(1, 16);
    c.dilution = text(in, dilutions);
    c.enhancement = text(in, enhancements);
    c.sd = text(in, deviations);
    c.seed = in.ConsumeIntegral<std::uint64_t>();
    c.zeroRandomFields = in.ConsumeIntegralInRange(0, 4) == 0;
    c.texts.Edit4 = text(in, fields);
    c.texts.Edit10 = text(in, fields);
    // Edit5 is the lattice side or, half the time, another side from 1 to 16.
    c.texts.Edit5 = std::to_string(in.ConsumeBool() ? c.n : in.ConsumeIntegralInRange(1, 16));
    // Few steps, so that the literal kernel stays quick on 16 x 16 sites.
    c.texts.Edit6 = std::to_string(in.ConsumeIntegralInRange(0, 48));
    c.runs = in.ConsumeIntegralInRange(1, 2);
    // One case in four stops at a step of one branch.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        c.stopStep = in.ConsumeIntegralInRange(1, 50);
        c.stopBranch = in.ConsumeBool() ? Branch::Descending : Branch::Ascending;
    }
    return c;
}

struct Step {
    Branch branch;
    int step;
    double H, M;
    int flips;
    StepSpinSums sums;
    std::vector<double> spins;  // the n x n square of the branch's plane
};

// Copies each step's n x n spins row by row. At the chosen step it throws ActionError, which ends
// the run and is kept by run() as that run's error. The Case is held by reference and must outlive
// the Recorder.
class Recorder final : public RunObserver {
public:
    explicit Recorder(const Case& c) : c_(c) {}
    void stepDone(const StepReport& r) override {
        Step& s = steps.emplace_back(Step{r.branch, r.step, r.H, r.M, r.flips, r.sums, {}});
        for (int i = 1; i <= r.n; ++i) {
            for (int j = 1; j <= r.n; ++j) {
                s.spins.push_back(r.spins(i, j));
            }
        }
        if (r.branch == c_.stopBranch && r.step == c_.stopStep) {
            throw ActionError("stopped");
        }
    }
    std::vector<Step> steps;

private:
    const Case& c_;
};

struct Outcome {
    std::unique_ptr<MemoryForm> form;
    std::vector<Step> steps;
    std::vector<std::string> errors;
};

Outcome run(const Case& c, const SweepKernel& kernel) {
    // Both kernels get the same form texts, a side of 16 and, below, the same fixed seed, so they
    // start from the same disorder.
    Outcome o{std::make_unique<MemoryForm>(FormTexts{.Edit1 = c.dilution,
                                                     .Edit2 = c.sd,
                                                     .Edit3 = c.enhancement,
                                                     .Edit5 = std::to_string(c.n)},
                                           16, PlaneSizing::ToLattice),
              {},
              {}};
    MemoryForm& form = *o.form;
    form.generator.setFixedSeed(c.seed);
    try {
        form.pressButton1();
        form.pressButton2();
    } catch (const ActionError&) {
        // A disorder text that does not parse leaves what the actions made before it.
    }
    // Clearing the random fields tests the kernels with no field at the sites.
    if (c.zeroRandomFields) {
        form.state.RandomField.clear(form.state.RandomField.side());
    }
    form.setRunTexts(c.texts);
    Recorder recorder(c);
    // Each run adds one entry, empty when it ends without error, so the errors of both kernels
    // line up by run.
    for (int r = 0; r < c.runs; ++r) {
        try {
            RunHysteresisWith(kernel, form.state, form.run, &recorder);
            o.errors.emplace_back();
        } catch (const ActionError& e) {
            o.errors.emplace_back(e.what());
        }
    }
    o.steps = std::move(recorder.steps);
    return o;
}

// The spins are checked first, so a differing site is named before the record of its step. The
// side is found as the smallest n with n * n at least the number of spins. With 9 spins n is 3,
// and m = 5 gives the site (2, 3).
void compare(const Outcome& fast, const Outcome& literal) {
    for (std::size_t k = 0; k < std::min(fast.steps.size(), literal.steps.size()); ++k) {
        const Step& a = fast.steps[k];
        const Step& b = literal.steps[k];
        const std::string step =
            std::string(a.branch == Branch::Descending ? "descending" : "ascending") + " step " +
            std::to_string(a.step);
        for (std::size_t m = 0; m < std::min(a.spins.size(), b.spins.size()); ++m) {
            if (!sameBits(a.spins[m], b.spins[m])) {
                int n = 1;
                while (static_cast<std::size_t>(n * n) < a.spins.size()) {
                    ++n;
                }
                differs(step + ": spin at " +
                        at(static_cast<int>(m) / n + 1, static_cast<int>(m) % n + 1));
            }
        }
        // Step number, field, magnetisation, flips, sums and the number of spins must all agree.
        if (a.branch != b.branch || a.step != b.step || !sameBits(a.H, b.H) ||
            !sameBits(a.M, b.M) || a.flips != b.flips || !(a.sums == b.sums) ||
            a.spins.size() != b.spins.size()) {
            differs(step + ": its record");
        }
    }
    // Checked after the steps both runs share, so a differing step is named first.
    if (fast.steps.size() != literal.steps.size()) {
        differs("the number of steps");
    }
    if (fast.errors != literal.errors) {
        differs("the errors");
    }
    const LatticeState& x = fast.form->state;
    const LatticeState& y = literal.form->state;
    // Every plane is compared site by site over its side.
    for (const auto& [name, plane] : StatePlanes) {
        const LatticePlane& p = x.*plane;
        const LatticePlane& q = y.*plane;
        for (int i = 1; i <= p.side(); ++i) {
            for (int j = 1; j <= p.side(); ++j) {
                if (!sameBits(p(i, j), q(i, j))) {
                    differs(std::string(name) + " at " + at(i, j));
                }
            }
        }
    }
    // Member pointers list the scalar fields so that one loop compares them all bit for bit.
    const double LatticeState::*scalars[] = {
        &LatticeState::InitField, &LatticeState::AppliedField, &LatticeState::MagMin,
        &LatticeState::MagMax,    &LatticeState::MagPrevDown,  &LatticeState::CoerciveDown,
        &LatticeState::MagPrevUp, &LatticeState::CoerciveUp,
    };
    for (const auto scalar : scalars) {
        if (!sameBits(x.*scalar, y.*scalar)) {
            differs("a scalar of the state");
        }
    }
    if (x.CoerciveDownFound != y.CoerciveDownFound || x.CoerciveUpFound != y.CoerciveUpFound ||
        x.UpCountAtMin != y.UpCountAtMin || x.DownCountAtMax != y.DownCountAtMax) {
        differs("a count or flag of the state");
    }
    // Each output must agree in its text and in its assignments().
    for (const FormOutput& o : FormOutputs) {
        if (o.of(*fast.form).text() != o.of(*literal.form).text() ||
            o.of(*fast.form).assignments() != o.of(*literal.form).assignments()) {
            differs(o.field);
        }
    }
    if (fast.form->ProgressBar1.positions() != literal.form->ProgressBar1.positions()) {
        differs("the progress");
    }
    // Pairs each canvas of the fast run with the same canvas of the literal one; only the first
    // name is used in messages.
    const std::pair<const char*, const Canvas*> pictures[][2] = {
        {{"Image4", &fast.form->Image4}, {"", &literal.form->Image4}},
        {{"Image5", &fast.form->Image5}, {"", &literal.form->Image5}},
    };
    for (const auto& [a, b] : pictures) {
        // The pixel is named as its column, then its row, both from 0.
        for (int k = 0; k < Canvas::Width * Canvas::Height; ++k) {
            if (a.second->bits()[k] != b.second->bits()[k]) {
                differs(std::string(a.first) + " at pixel " +
                        at(k % Canvas::Width, k / Canvas::Width));
            }
        }
        // The brush colour and the number of text calls are checked before the calls themselves
        // are compared one by one.
        if (a.second->brushColor() != b.second->brushColor() ||
            a.second->textCalls().size() != b.second->textCalls().size()) {
            differs(std::string(a.first) + ": brush or text calls");
        }
        for (std::size_t k = 0; k < a.second->textCalls().size(); ++k) {
            const Canvas::TextCall& p = a.second->textCalls()[k];
            const Canvas::TextCall& q = b.second->textCalls()[k];
            if (!(p.x == q.x && p.y == q.y && p.text == q.text && p.background == q.background)) {
                differs(std::string(a.first) + ": text call " + std::to_string(k));
            }
        }
    }
}

}  // namespace
}  // namespace rfim

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const rfim::Case c = rfim::decode(in);
    // The fast kernel's steps one by one, or in bands of 2 to MaxBandSteps steps at a time.
    const int band = in.ConsumeIntegralInRange(0, rfim::MaxBandSteps);
    // The previous band setting is returned and put back at the end, so the literal run and later
    // inputs are not affected.
    const rfim::BandSetting before = rfim::setBandSetting({.fromSites = 0, .steps = band});
    // The signs by the baseline's vector instructions or by AVX2's (where the processor has
    // them).
    const rfim::VectorUnit unit =
        rfim::setVectorUnit(in.ConsumeBool() ? rfim::VectorUnit::Avx2 : rfim::VectorUnit::Baseline);
    // The fast run comes first, with the drawn settings. The literal run then gets the same case
    // with the settings restored.
    const rfim::Outcome fast = rfim::run(c, rfim::FastSweepKernel);
    rfim::setVectorUnit(unit);
    rfim::setBandSetting(before);
    rfim::compare(fast, rfim::run(c, rfim::literal::Kernel));
    return 0;
}
