#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "form/form_outputs.h"
#include "form/memory_controls.h"
#include "form/memory_form.h"
#include "hysteresis/branch_sweeps.h"
#include "hysteresis/breakpoint_schedule.h"
#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/field_sweep.h"
#include "hysteresis/run_hysteresis.h"
#include "hysteresis/site_classes.h"
#include "hysteresis/spin_map.h"
#include "hysteresis/spin_update.h"
#include "hysteresis/sweep_kernel.h"
#include "hysteresis/sweep_parameters.h"
#include "lattice/cell_map.h"
#include "lattice/neighbour_sum.h"
#include "platform/action_error.h"
#include "platform/extended.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"
#include "platform/uniform_generator.h"
#include "reference/literal_sweep.h"
#include "tests/support/band_setting.h"
#include "tests/support/lattice_sized.h"
#include "tests/support/reference_scenarios.h"
#include "tests/support/state_comparison.h"

namespace rfim {

void PrintTo(Branch b, std::ostream* os) {
    *os << (b == Branch::Descending ? "descending" : "ascending");
}

void PrintTo(const StepSpinSums& s, std::ostream* os) {
    *os << "enhanced " << bitsText(s.enhanced) << " over " << s.enhancedSites << " sites, normal "
        << bitsText(s.normal) << " over " << s.normalSites << " sites";
}

namespace {

struct Step {
    Branch branch;
    int step;
    double H;
    double M;
    int flips;
    std::string hText;
    std::string mText;
    bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) {
    PrintTo(s.branch, os);
    *os << " step " << s.step << ": H " << bitsText(s.H) << ", M " << bitsText(s.M) << ", "
        << s.flips << " flips, shown H '" << s.hText << "' and M '" << s.mText << "'";
}

class Recorder final : public RunObserver {
public:
    explicit Recorder(const MemoryForm& form) : form_(form) {}
    void stepDone(const StepReport& r) override {
        steps.push_back(
            {r.branch, r.step, r.H, r.M, r.flips, form_.MaskEdit1.text(), form_.MaskEdit2.text()});
        sums.push_back(r.sums);
    }
    void runMeasured(const RunMeasurements& m) override { measured = m; }
    std::vector<Step> branch(Branch b) const {
        std::vector<Step> out;
        for (const Step& s : steps) {
            if (s.branch == b) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::vector<Step> steps;
    std::vector<StepSpinSums> sums;
    std::optional<RunMeasurements> measured;

private:
    const MemoryForm& form_;
};

// Run LEE Constants and Run QRF Fields on a fixed seed, on a fresh lattice.
void makeDisorder(LatticeState& state, int n, const std::string& dilution,
                  const std::string& enhancement, const std::string& sd, std::uint64_t seed) {
    auto form = std::make_unique<MemoryForm>(FormTexts{
        .Edit1 = dilution, .Edit2 = sd, .Edit3 = enhancement, .Edit5 = std::to_string(n)});
    form->generator.setFixedSeed(seed);
    form->pressButton1();
    form->pressButton2();
    state = form->state;
}

// The message of the error that ended the run, or "" when it completed.
std::string runWith(const SweepKernel& kernel, LatticeState& state, MemoryForm& form,
                    RunObserver* observer) {
    try {
        RunHysteresisWith(kernel, state, form.run, observer);
    } catch (const ActionError& e) {
        return e.what();
    }
    return "";
}

std::string run(LatticeState& state, MemoryForm& form, RunObserver* observer = nullptr) {
    return runWith(FastSweepKernel, state, form, observer);
}

// The first pixel, brush colour or text call in which two pictures differ.
testing::AssertionResult sameCanvas(const Canvas& a, const Canvas& b, const char* name) {
    for (int k = 0; k < Canvas::Width * Canvas::Height; ++k) {
        if (a.bits()[k] != b.bits()[k]) {
            return testing::AssertionFailure()
                   << name << " differs first at pixel (" << k % Canvas::Width << ", "
                   << k / Canvas::Width << "): " << std::hex << a.bits()[k] << " against "
                   << b.bits()[k];
        }
    }
    if (a.brushColor() != b.brushColor()) {
        return testing::AssertionFailure() << name << ": brush colours differ";
    }
    if (a.textCalls().size() != b.textCalls().size()) {
        return testing::AssertionFailure() << name << ": " << a.textCalls().size()
                                           << " text calls against " << b.textCalls().size();
    }
    for (std::size_t k = 0; k < a.textCalls().size(); ++k) {
        const Canvas::TextCall& p = a.textCalls()[k];
        const Canvas::TextCall& q = b.textCalls()[k];
        if (!(p.x == q.x && p.y == q.y && p.text == q.text && p.background == q.background)) {
            return testing::AssertionFailure()
                   << name << " text call " << k << ": '" << p.text << "' at (" << p.x << ", "
                   << p.y << ") against '" << q.text << "' at (" << q.x << ", " << q.y << ")";
        }
    }
    return testing::AssertionSuccess();
}

void expectSameCanvas(const Canvas& a, const Canvas& b, const char* name) {
    EXPECT_TRUE(sameCanvas(a, b, name));
}

// The first output, progress position, shape refresh or picture in which two forms differ.
testing::AssertionResult sameForm(const MemoryForm& a, const MemoryForm& b) {
    for (const FormOutput& o : FormOutputs) {
        if (o.of(a).text() != o.of(b).text() || o.of(a).assignments() != o.of(b).assignments()) {
            return testing::AssertionFailure()
                   << o.field << ": '" << o.of(a).text() << "' after " << o.of(a).assignments()
                   << " assignments against '" << o.of(b).text() << "' after "
                   << o.of(b).assignments();
        }
        if (!o.of(a).refreshedBeforeEveryText()) {
            return testing::AssertionFailure() << o.field << ": a text without a refresh";
        }
    }
    if (a.ProgressBar1.positions() != b.ProgressBar1.positions()) {
        return testing::AssertionFailure()
               << "progress: " << testing::PrintToString(a.ProgressBar1.positions()) << " against "
               << testing::PrintToString(b.ProgressBar1.positions());
    }
    if (a.Shape4.refreshes() != b.Shape4.refreshes()) {
        return testing::AssertionFailure() << "Shape4 refreshes: " << a.Shape4.refreshes()
                                           << " against " << b.Shape4.refreshes();
    }
    if (auto same = sameCanvas(a.Image4, b.Image4, "Image4"); !same) {
        return same;
    }
    return sameCanvas(a.Image5, b.Image5, "Image5");
}

std::set<std::pair<int, int>> paintedPixels(const Canvas& c) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < Canvas::Height; ++y) {
        for (int x = 0; x < Canvas::Width; ++x) {
            if (c.pixel(x, y)) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The fast kernel against the literal one and the incremental one: whole Runs on many small
// lattices.

// Records every step with the spins of its plane, and stops the Run with an error after a
// chosen step, as a failing measurement would.
class StoppingRecorder final : public RunObserver {
public:
    StoppingRecorder(const MemoryForm& form, Branch branch, int step)
        : recorder_(form), branch_(branch), step_(step) {}
    void stepDone(const StepReport& r) override {
        recorder_.stepDone(r);
        std::vector<double>& spins = spins_.emplace_back();
        for (int i = 1; i <= r.n; ++i) {
            for (int j = 1; j <= r.n; ++j) {
                spins.push_back(r.spins(i, j));
            }
        }
        if (r.branch == branch_ && r.step == step_) {
            throw ActionError("stopped");
        }
    }
    const std::vector<Step>& steps() const { return recorder_.steps; }
    const std::vector<StepSpinSums>& sums() const { return recorder_.sums; }
    // The spins of the branch's plane after each step, the n x n square in raster order.
    const std::vector<std::vector<double>>& spins() const { return spins_; }

private:
    Recorder recorder_;
    Branch branch_;
    int step_;
    std::vector<std::vector<double>> spins_;
};

// A disorder drawn by the two disorder actions from their texts and a seed.
struct DisorderDraw {
    int n = 0;  // 0: the planes were never initialised
    std::string dilution;
    std::string enhancement;
    std::string sd;
    std::uint64_t seed = 0;
    bool zeroRandomFields = false;
};

struct DiffCase {
    std::string name;
    DisorderDraw disorder;
    MemoryForm::RunTexts texts;  // the Run's initial field, size, steps and minimum field
    int runs = 1;
    void (*prepare)(LatticeState&) = nullptr;  // values put into the planes by hand
    std::string error = "";
    int stopStep = 0;  // > 0: the observer stops the Run after this step of stopBranch
    Branch stopBranch = Branch::Descending;
    bool literal = true;  // false where the literal kernel would take too long
};

void PrintTo(const DiffCase& c, std::ostream* os) {
    *os << c.name << ": N " << c.disorder.n << ", dilution '" << c.disorder.dilution << "', J '"
        << c.disorder.enhancement << "', SD '" << c.disorder.sd << "', seed " << c.disorder.seed
        << (c.disorder.zeroRandomFields ? ", no random field" : "") << "; fields '" << c.texts.Edit4
        << "' to '" << c.texts.Edit10 << "', run N '" << c.texts.Edit5 << "', steps '"
        << c.texts.Edit6 << "', " << c.runs << " run(s)";
    if (c.stopStep > 0) {
        *os << ", stopped after "
            << (c.stopBranch == Branch::Descending ? "descending" : "ascending") << " step "
            << c.stopStep;
    }
}

// A case's name as a test's: letters and digits, the rest as underscores.
std::string testName(const testing::TestParamInfo<DiffCase>& info) {
    std::string name;
    for (char ch : info.param.name) {
        name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
}

// What a kernel made of a case: the state, the form, every step's record, sums and spins, and
// the error of each Run ("" where it completed).
struct Outcome {
    std::unique_ptr<LatticeState> state;
    std::unique_ptr<MemoryForm> form;
    std::vector<Step> steps;
    std::vector<StepSpinSums> sums;
    std::vector<std::vector<double>> spins;
    std::vector<std::string> errors;
};

Outcome runCase(const DiffCase& c, const LatticeState& start, const SweepKernel& kernel) {
    Outcome o{
        std::make_unique<LatticeState>(start), std::make_unique<MemoryForm>(), {}, {}, {}, {}};
    o.form->setRunTexts(c.texts);
    StoppingRecorder recorder(*o.form, c.stopBranch, c.stopStep);
    for (int r = 0; r < c.runs; ++r) {
        o.errors.push_back(runWith(kernel, *o.state, *o.form, &recorder));
    }
    o.steps = recorder.steps();
    o.sums = recorder.sums();
    o.spins = recorder.spins();
    return o;
}

// The first place where a reference kernel's Run differs from the fast kernel's: step by step
// the spins (the first site that differs), the step's record and its sums; then the errors,
// the whole state and the form.
testing::AssertionResult sameRun(const Outcome& fast, const Outcome& ref, const char* name) {
    const std::size_t steps = std::min(fast.steps.size(), ref.steps.size());
    for (std::size_t k = 0; k < steps; ++k) {
        const Step& a = fast.steps[k];
        auto failure = [&] {
            return testing::AssertionFailure()
                   << "against the " << name << " kernel, " << testing::PrintToString(a.branch)
                   << " step " << a.step << " of the Runs: ";
        };
        const std::vector<double>& x = fast.spins[k];
        const std::vector<double>& y = ref.spins[k];
        for (std::size_t m = 0; m < std::min(x.size(), y.size()); ++m) {
            if (!sameBits(x[m], y[m])) {
                const auto n = static_cast<std::size_t>(std::lround(std::sqrt(x.size())));
                return failure() << "the spins differ first at site (" << m / n + 1 << ", "
                                 << m % n + 1 << "): " << bitsText(x[m]) << " against "
                                 << bitsText(y[m]);
            }
        }
        if (!(a == ref.steps[k])) {
            return failure() << testing::PrintToString(a) << " against "
                             << testing::PrintToString(ref.steps[k]);
        }
        if (!(fast.sums[k] == ref.sums[k])) {
            return failure() << "spin sums " << testing::PrintToString(fast.sums[k]) << " against "
                             << testing::PrintToString(ref.sums[k]);
        }
    }
    if (fast.steps.size() != ref.steps.size()) {
        return testing::AssertionFailure() << fast.steps.size() << " steps against the " << name
                                           << " kernel's " << ref.steps.size();
    }
    if (fast.errors != ref.errors) {
        return testing::AssertionFailure()
               << "errors " << testing::PrintToString(fast.errors) << " against the " << name
               << " kernel's " << testing::PrintToString(ref.errors);
    }
    if (auto same = sameState(*fast.state, *ref.state); !same) {
        return same << " (against the " << name << " kernel, after the Runs)";
    }
    if (auto same = sameForm(*fast.form, *ref.form); !same) {
        return same << " (against the " << name << " kernel, after the Runs)";
    }
    return testing::AssertionSuccess();
}

// The planes a case runs on: the window's, of the largest lattice's side, or planes cut to the
// Run's lattice (where its size is one), on which the fast kernel works in place.
enum class Planes { Largest, OfTheLattice };

// Runs the case with the fast kernel and with each reference kernel on copies of one lattice
// and form, and compares them up to their first difference; `fast` gets the fast kernel's
// Run.
testing::AssertionResult kernelsAgree(const DiffCase& c, Outcome& fast,
                                      Planes planes = Planes::Largest) {
    auto start = std::make_unique<LatticeState>();
    if (c.disorder.n > 0) {
        makeDisorder(*start, c.disorder.n, c.disorder.dilution, c.disorder.enhancement,
                     c.disorder.sd, c.disorder.seed);
    }
    if (c.disorder.zeroRandomFields) {
        start->RandomField.clear(MaxLatticeSize);
    }
    if (c.prepare != nullptr) {
        c.prepare(*start);
    }
    int runN = 0;
    const std::string& size = c.texts.Edit5;
    if (planes == Planes::OfTheLattice &&
        std::from_chars(size.data(), size.data() + size.size(), runN).ec == std::errc{} &&
        runN >= 1 && runN <= MaxLatticeSize) {
        start = sizedToLattice(*start, runN);
    }
    fast = runCase(c, *start, FastSweepKernel);
    std::vector<std::pair<const char*, const SweepKernel*>> references = {
        {"incremental", &IncrementalSweepKernel}};
    if (c.literal) {
        references.push_back({"literal", &literal::Kernel});
    }
    for (const auto& [name, kernel] : references) {
        if (auto same = sameRun(fast, runCase(c, *start, *kernel), name); !same) {
            return same;
        }
    }
    return testing::AssertionSuccess();
}

const DiffCase NamedCases[] = {
    {.name = "one site",
     .disorder = {.n = 1, .dilution = "0.04", .enhancement = "10", .sd = "2", .seed = 11},
     .texts = {.Edit4 = "3", .Edit5 = "1", .Edit6 = "40", .Edit10 = "-3"}},
    {.name = "two a side",
     .disorder = {.n = 2, .dilution = "0", .enhancement = "10", .sd = "1.5", .seed = 12},
     .texts = {.Edit4 = "6", .Edit5 = "2", .Edit6 = "60", .Edit10 = "-6"}},
    {.name = "three a side",
     .disorder = {.n = 3, .dilution = "0.3", .enhancement = "5", .sd = "2", .seed = 13},
     .texts = {.Edit4 = "2", .Edit5 = "3", .Edit6 = "50", .Edit10 = "-2"}},
    {.name = "four a side",
     .disorder = {.n = 4, .dilution = "0.5", .enhancement = "10", .sd = "3", .seed = 14},
     .texts = {.Edit4 = "3", .Edit5 = "4", .Edit6 = "80", .Edit10 = "-3"}},
    {.name = "five a side",
     .disorder = {.n = 5, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 15},
     .texts = {.Edit4 = "3", .Edit5 = "5", .Edit6 = "60", .Edit10 = "-3"}},
    {.name = "six a side",
     .disorder = {.n = 6, .dilution = "0.04", .enhancement = "10", .sd = "1", .seed = 16},
     .texts = {.Edit4 = "3", .Edit5 = "6", .Edit6 = "70", .Edit10 = "-3"}},
    {.name = "seven a side",
     .disorder = {.n = 7, .dilution = "0.2", .enhancement = "3", .sd = "2.5", .seed = 17},
     .texts = {.Edit4 = "2.5", .Edit5 = "7", .Edit6 = "50", .Edit10 = "-3.5"}},
    {.name = "eight a side",
     .disorder = {.n = 8, .dilution = "0.04", .enhancement = "10", .sd = "2", .seed = 18},
     .texts = {.Edit4 = "3", .Edit5 = "8", .Edit6 = "60", .Edit10 = "-3"}},
    {.name = "nine a side",
     .disorder = {.n = 9, .dilution = "0.15", .enhancement = "10", .sd = "0.7", .seed = 19},
     .texts = {.Edit4 = "1", .Edit5 = "9", .Edit6 = "60", .Edit10 = "-1"}},
    {.name = "ten a side",
     .disorder = {.n = 10, .dilution = "0.04", .enhancement = "10", .sd = "2", .seed = 20},
     .texts = {.Edit4 = "3", .Edit5 = "10", .Edit6 = "40", .Edit10 = "-3"}},
    {.name = "eleven a side",
     .disorder = {.n = 11, .dilution = "0.3", .enhancement = "-2", .sd = "2", .seed = 21},
     .texts = {.Edit4 = "3", .Edit5 = "11", .Edit6 = "40", .Edit10 = "-3"}},
    {.name = "twelve a side",
     .disorder = {.n = 12, .dilution = "0.04", .enhancement = "10", .sd = "2", .seed = 22},
     .texts = {.Edit4 = "3", .Edit5 = "12", .Edit6 = "100", .Edit10 = "-3"}},
    {.name = "the default Run",
     .disorder = {.n = 50, .dilution = "0.04", .enhancement = "10", .sd = "2", .seed = 23},
     .texts = {.Edit4 = "3", .Edit5 = "50", .Edit6 = "300", .Edit10 = "-3"},
     .literal = false},
    {.name = "no random field, steps of 2",
     .disorder = {.n = 6,
                  .dilution = "0",
                  .enhancement = "10",
                  .sd = "2",
                  .seed = 31,
                  .zeroRandomFields = true},
     .texts = {.Edit4 = "4", .Edit5 = "6", .Edit6 = "8", .Edit10 = "-4"}},
    {.name = "no random field, unit steps",
     .disorder = {.n = 8,
                  .dilution = "0.2",
                  .enhancement = "2",
                  .sd = "2",
                  .seed = 32,
                  .zeroRandomFields = true},
     .texts = {.Edit4 = "5", .Edit5 = "8", .Edit6 = "20", .Edit10 = "-5"}},
    {.name = "no random field, N = 2",
     .disorder = {.n = 2,
                  .dilution = "0",
                  .enhancement = "10",
                  .sd = "2",
                  .seed = 33,
                  .zeroRandomFields = true},
     .texts = {.Edit4 = "3", .Edit5 = "2", .Edit6 = "12", .Edit10 = "-3"}},
    {.name = "no random field, N = 3",
     .disorder = {.n = 3,
                  .dilution = "0.3",
                  .enhancement = "10",
                  .sd = "2",
                  .seed = 34,
                  .zeroRandomFields = true},
     .texts = {.Edit4 = "3", .Edit5 = "3", .Edit6 = "12", .Edit10 = "-3"}},
    // Random fields too small to show in a double beside the exchange field: (e + r) is
    // exact in extended precision but no double, and a field step lands within a hair of
    // it, so the local field there is tiny but not zero and its sign is that of r.
    {.name = "thresholds a hair off the fields",
     .disorder = {.n = 8, .dilution = "0.2", .enhancement = "2", .sd = "2", .seed = 35},
     .texts = {.Edit4 = "5", .Edit5 = "8", .Edit6 = "20", .Edit10 = "-5"},
     .prepare =
         [](LatticeState& s) {
             constexpr double hairs[] = {0x1p-60, -0x1p-60, 0x1p-62, -0x1p-58, 0.0};
             for (int i = 1; i <= 8; ++i) {
                 for (int j = 1; j <= 8; ++j) {
                     s.RandomField(i, j) = hairs[(3 * i + j) % 5];
                 }
             }
         }},
    {.name = "coarse steps",
     .disorder = {.n = 8, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 45},
     .texts = {.Edit4 = "3", .Edit5 = "8", .Edit6 = "6", .Edit10 = "-3"}},
    {.name = "fine steps",
     .disorder = {.n = 5, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 46},
     .texts = {.Edit4 = "3", .Edit5 = "5", .Edit6 = "3000", .Edit10 = "-3"}},
    {.name = "no step",
     .disorder = {.n = 5, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 47},
     .texts = {.Edit4 = "-5", .Edit5 = "5", .Edit6 = "300", .Edit10 = "3"}},
    {.name = "one step",
     .disorder = {.n = 5, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 48},
     .texts = {.Edit4 = "-1", .Edit5 = "5", .Edit6 = "300", .Edit10 = "-0.99"}},
    {.name = "two steps",
     .disorder = {.n = 5, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 49},
     .texts = {.Edit4 = "0.5", .Edit5 = "5", .Edit6 = "1", .Edit10 = "-0.5"}},
    {.name = "negative initial field",
     .disorder = {.n = 7, .dilution = "0.04", .enhancement = "10", .sd = "1", .seed = 34},
     .texts = {.Edit4 = "-0.3", .Edit5 = "7", .Edit6 = "60", .Edit10 = "-4"}},
    {.name = "both fields positive",
     .disorder = {.n = 6, .dilution = "0.1", .enhancement = "10", .sd = "6", .seed = 35},
     .texts = {.Edit4 = "5", .Edit5 = "6", .Edit6 = "40", .Edit10 = "1"}},
    {.name = "both fields negative",
     .disorder = {.n = 6, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 36},
     .texts = {.Edit4 = "-1", .Edit5 = "6", .Edit6 = "40", .Edit10 = "-5"}},
    {.name = "run larger than the disorder",
     .disorder = {.n = 5, .dilution = "0.2", .enhancement = "10", .sd = "2", .seed = 37},
     .texts = {.Edit4 = "3", .Edit5 = "8", .Edit6 = "40", .Edit10 = "-3"}},
    {.name = "run smaller than the disorder",
     .disorder = {.n = 10, .dilution = "0.2", .enhancement = "10", .sd = "2", .seed = 38},
     .texts = {.Edit4 = "3", .Edit5 = "7", .Edit6 = "40", .Edit10 = "-3"}},
    // Exchange fields whose sums round, so that they depend on the order of their terms:
    // a flip sums them again rather than adding the change of its term.
    {.name = "enhancement off the grid of the unit exchange",
     .disorder = {.n = 12, .dilution = "0.3", .enhancement = "0.1", .sd = "1", .seed = 55},
     .texts = {.Edit4 = "3", .Edit5 = "12", .Edit6 = "100", .Edit10 = "-3"}},
    {.name = "planes never initialised",
     .disorder = {},
     .texts = {.Edit4 = "3", .Edit5 = "6", .Edit6 = "30", .Edit10 = "-3"},
     .runs = 2},
    {.name = "two runs in a row",
     .disorder = {.n = 6, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 39},
     .texts = {.Edit4 = "3", .Edit5 = "6", .Edit6 = "40", .Edit10 = "-3"},
     .runs = 2},
    // Values too large for the schedule's argument, and more steps than it holds: every
    // visit is evaluated.
    {.name = "huge exchange constant",
     .disorder = {.n = 4, .dilution = "0", .enhancement = "10", .sd = "2", .seed = 50},
     .texts = {.Edit4 = "3", .Edit5 = "4", .Edit6 = "40", .Edit10 = "-3"},
     .prepare = [](LatticeState& s) { s.ExchangeConst(2, 2) = 1e301; }},
    {.name = "more exchange constants than the schedule holds",
     .disorder = {.n = 9, .dilution = "0", .enhancement = "10", .sd = "2", .seed = 57},
     .texts = {.Edit4 = "3", .Edit5 = "9", .Edit6 = "60", .Edit10 = "-3"},
     .prepare =
         [](LatticeState& s) {
             for (int i = 1; i <= 9; ++i) {
                 for (int j = 1; j <= 8; ++j) {
                     s.ExchangeConst(i, j) = 1 + (8 * (i - 1) + j) / 64.0;
                 }
                 s.ExchangeConst(i, 9) = s.ExchangeConst(i, 1);
             }
         }},
    {.name = "more steps than the schedule holds",
     .disorder = {.n = 2, .dilution = "0.3", .enhancement = "10", .sd = "2", .seed = 51},
     .texts = {.Edit4 = "3", .Edit5 = "2", .Edit6 = "70000", .Edit10 = "-3"}},
    // A measurement that stops the Run mid-branch leaves the planes as visits at every
    // step leave them.
    {.name = "stopped on the way down",
     .disorder = {.n = 8, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 52},
     .texts = {.Edit4 = "3", .Edit5 = "8", .Edit6 = "100", .Edit10 = "-3"},
     .error = "stopped",
     .stopStep = 30},
    {.name = "stopped on the way up",
     .disorder = {.n = 8, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 53},
     .texts = {.Edit4 = "3", .Edit5 = "8", .Edit6 = "100", .Edit10 = "-3"},
     .error = "stopped",
     .stopStep = 35,
     .stopBranch = Branch::Ascending},
    {.name = "stopped at the first step up",
     .disorder = {.n = 8, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 54},
     .texts = {.Edit4 = "3", .Edit5 = "8", .Edit6 = "100", .Edit10 = "-3"},
     .error = "stopped",
     .stopStep = 1,
     .stopBranch = Branch::Ascending},
    {.name = "exchange field overflows",
     .disorder = {.n = 4, .dilution = "0", .enhancement = "10", .sd = "2", .seed = 40},
     .texts = {.Edit4 = "40", .Edit5 = "4", .Edit6 = "80", .Edit10 = "-40"},
     .prepare =
         [](LatticeState& s) {
             s.ExchangeConst(1, 2) = 1e308;
             s.ExchangeConst(2, 1) = -1e308;
         },
     .error = "Floating point overflow"},
    {.name = "local field overflows",
     .disorder = {.n = 4, .dilution = "0", .enhancement = "10", .sd = "2", .seed = 41},
     .texts = {.Edit4 = "40", .Edit5 = "4", .Edit6 = "80", .Edit10 = "-40"},
     .prepare =
         [](LatticeState& s) {
             s.ExchangeConst(1, 2) = 1.7e308;
             s.ExchangeConst(2, 1) = 0;
             s.RandomField(1, 1) = -1e308;
         },
     .error = "Floating point overflow"},
    // Both stop InitLocalFields part way: the sites before the error have their exchange
    // and local fields, the sites after it none.
    {.name = "exchange field overflows at the start",
     .disorder = {.n = 4, .dilution = "0", .enhancement = "10", .sd = "2", .seed = 43},
     .texts = {.Edit4 = "3", .Edit5 = "4", .Edit6 = "40", .Edit10 = "-3"},
     .prepare =
         [](LatticeState& s) {
             s.ExchangeConst(3, 4) = 1e308;
             s.ExchangeConst(4, 3) = 1e308;
         },
     .error = "Floating point overflow"},
    {.name = "local field overflows at the start",
     .disorder = {.n = 4, .dilution = "0", .enhancement = "10", .sd = "2", .seed = 44},
     .texts = {.Edit4 = "3", .Edit5 = "4", .Edit6 = "40", .Edit10 = "-3"},
     .prepare =
         [](LatticeState& s) {
             s.ExchangeConst(1, 2) = 1.7e308;
             s.RandomField(1, 1) = 1e308;
         },
     .error = "Floating point overflow"},
    {.name = "equal negative fields",
     .disorder = {.n = 4, .dilution = "0.1", .enhancement = "10", .sd = "2", .seed = 42},
     .texts = {.Edit4 = "-1", .Edit5 = "4", .Edit6 = "300", .Edit10 = "-1"},
     .error = "Floating point division by zero"},
};

class NamedKernelCase : public testing::TestWithParam<DiffCase> {};

TEST_P(NamedKernelCase, RunsAsTheReferenceKernels) {
    const DiffCase& c = GetParam();
    Outcome fast;
    ASSERT_TRUE(kernelsAgree(c, fast));
    EXPECT_EQ(fast.errors, std::vector<std::string>(static_cast<std::size_t>(c.runs), c.error));

    // The first two descending sweeps of a run flip nothing.
    int flips = 0;
    for (const Step& s : fast.steps) {
        flips += s.flips;
        if (s.branch == Branch::Descending && s.step <= 2) {
            EXPECT_EQ(s.flips, 0) << "step " << s.step;
        }
    }
    if (c.disorder.n > 0 && c.error.empty() && fast.steps.size() > 4) {
        EXPECT_GT(flips, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FastKernel, NamedKernelCase, testing::ValuesIn(NamedCases), testName);

// The named cases again with the steps run in bands of rows, three steps at a time: the lag
// between the steps spans most of these lattices, so the bands' start and end and steps that
// trail one another by less than a lattice all come in.
class BandedKernelCase : public testing::TestWithParam<DiffCase> {};

TEST_P(BandedKernelCase, RunsAsTheReferenceKernels) {
    const InBands bands(3);
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast));
}

INSTANTIATE_TEST_SUITE_P(FastKernelInBands, BandedKernelCase, testing::ValuesIn(NamedCases),
                         testName);

// The named cases in bands of three with the lower part of the lattice on a second thread.
TEST_P(BandedKernelCase, RunsInTwoThreadsAsTheReferenceKernels) {
    const InBands bands(3, 2);
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast));
}

// The named cases on planes cut to the Run's lattice, step by step and in bands of three: the
// kernel keeps the exchange fields in ExchangeField itself during a branch, and a Run stopped
// mid-branch, a second Run and the planes after each must come out as on the window's planes.
TEST_P(NamedKernelCase, RunsInPlaceOnPlanesOfTheLattice) {
    for (const int steps : {0, 3}) {
        SCOPED_TRACE(steps == 0 ? "step by step" : "in bands");
        const InBands bands(steps);
        Outcome fast;
        EXPECT_TRUE(kernelsAgree(GetParam(), fast, Planes::OfTheLattice));
    }
}

// The named cases with the signs of each step made by the baseline's vector instructions, step
// by step and in bands of three; the cases above use AVX2's where the processor has them.
class BaselineKernelCase : public testing::TestWithParam<DiffCase> {};

TEST_P(BaselineKernelCase, RunsAsTheReferenceKernels) {
    const WithVectorUnit unit(VectorUnit::Baseline);
    for (const int steps : {0, 3}) {
        SCOPED_TRACE(steps == 0 ? "step by step" : "in bands");
        const InBands bands(steps);
        Outcome fast;
        EXPECT_TRUE(kernelsAgree(GetParam(), fast));
    }
}

INSTANTIATE_TEST_SUITE_P(FastKernelBaseline, BaselineKernelCase, testing::ValuesIn(NamedCases),
                         testName);

// Lattices on which a step trails the one before by more than a word: the flips of a step
// reach two rows down and its reads three rows, so the sizes cross the points where the lag
// grows by a word (3n a multiple of 64 and one past), with fine steps for long avalanches.
void keepsEveryStepApartOnLargerLattices(int steps, int threads) {
    const InBands bands(steps, threads);
    for (const int n : {21, 22, 43, 64, 65}) {
        SCOPED_TRACE("N = " + std::to_string(n) + ", bands of " + std::to_string(steps) + " in " +
                     std::to_string(threads) + " threads");
        DiffCase c{
            .name = "larger lattice",
            .disorder = {.n = n,
                         .dilution = "0.1",
                         .enhancement = "3",
                         .sd = "1.2",
                         .seed = static_cast<std::uint64_t>(70 + n)},
            .texts = {.Edit4 = "3", .Edit5 = std::to_string(n), .Edit6 = "400", .Edit10 = "-3"},
            .literal = false};
        Outcome fast;
        EXPECT_TRUE(kernelsAgree(c, fast));
    }
}

TEST(FastKernelInBands, KeepsEveryStepApartOnLargerLattices) {
    keepsEveryStepApartOnLargerLattices(6, 1);
}

// In two threads the cut between the upper and the lower part, the staircase of the steps along
// it and the wait of a band run's upper part for the lower part of the run before all fall
// inside these lattices, with short, middling and long band runs.
TEST(FastKernelInBands, KeepsEveryStepApartInTwoThreads) {
    for (const int steps : {2, 6, 17}) {
        keepsEveryStepApartOnLargerLattices(steps, 2);
    }
}

// Small lattices with parameters drawn on a fixed seed: sizes 1 to 9, Run sizes off the
// disorder's, zero random fields, steps from coarse to fine, fields of either sign, a second
// Run, and now and then a stop mid-branch.
std::vector<DiffCase> randomCases() {
    std::mt19937 rng(20241215);
    auto pick = [&](auto const& options) {
        return options[std::uniform_int_distribution<std::size_t>(0, std::size(options) - 1)(rng)];
    };
    const char* dilutions[] = {"0", "0.1", "0.3", "0.6"};
    const char* enhancements[] = {"10", "2", "1", "-1", "0.5"};
    const char* deviations[] = {"0", "0.5", "1", "2", "4"};
    const char* fields[] = {"-2", "-1", "-0.5", "0", "0.5", "1", "2", "3", "5"};
    const char* steps[] = {"1", "2", "3", "4", "7", "10", "30", "61", "150", "300"};
    std::vector<DiffCase> cases;
    for (int k = 0; k < 150; ++k) {
        DiffCase c;
        c.name = "random case " + std::to_string(k);
        c.disorder.n = std::uniform_int_distribution<int>(1, 9)(rng);
        const int runN = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                             ? std::uniform_int_distribution<int>(1, 9)(rng)
                             : c.disorder.n;
        c.disorder.dilution = pick(dilutions);
        c.disorder.enhancement = pick(enhancements);
        c.disorder.sd = pick(deviations);
        c.disorder.seed = rng();
        c.disorder.zeroRandomFields = std::uniform_int_distribution<int>(0, 4)(rng) == 0;
        c.texts.Edit4 = pick(fields);
        // The minimum field is the negative of a drawn one.
        const std::string hm = pick(fields);
        c.texts.Edit10 = hm.starts_with("-") ? hm.substr(1) : "-" + hm;
        c.texts.Edit5 = std::to_string(runN);
        c.texts.Edit6 = pick(steps);
        c.runs = std::uniform_int_distribution<int>(1, 2)(rng);
        if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
            c.stopStep = std::uniform_int_distribution<int>(1, 20)(rng);
            c.stopBranch = rng() % 2 == 0 ? Branch::Descending : Branch::Ascending;
        }
        cases.push_back(c);
    }
    return cases;
}

class RandomKernelCase : public testing::TestWithParam<DiffCase> {};

TEST_P(RandomKernelCase, RunsAsTheReferenceKernels) {
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast));
}

// The drawn cases with the steps run in bands, from 2 steps at a time to the most.
TEST_P(RandomKernelCase, RunsInBandsAsTheReferenceKernels) {
    const InBands bands(2 + GetParam().disorder.seed % (MaxBandSteps - 1));
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast));
}

// The same with the lower part of the lattice on a second thread.
TEST_P(RandomKernelCase, RunsInBandsInTwoThreadsAsTheReferenceKernels) {
    const InBands bands(2 + GetParam().disorder.seed / 3 % (MaxBandSteps - 1), 2);
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast));
}

// The drawn cases on planes cut to the Run's lattice, in bands of a drawn size or step by step,
// in one thread or two.
TEST_P(RandomKernelCase, RunsInPlaceOnPlanesOfTheLattice) {
    const InBands bands(static_cast<int>(GetParam().disorder.seed % MaxBandSteps),
                        1 + static_cast<int>(GetParam().disorder.seed / 5 % 2));
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast, Planes::OfTheLattice));
}

// The drawn cases with the baseline's vector instructions, in bands of a drawn size (below two,
// step by step).
TEST_P(RandomKernelCase, RunsOnTheBaselineVectorUnitAsTheReferenceKernels) {
    const WithVectorUnit unit(VectorUnit::Baseline);
    const InBands bands(static_cast<int>(GetParam().disorder.seed / 7 % MaxBandSteps));
    Outcome fast;
    EXPECT_TRUE(kernelsAgree(GetParam(), fast));
}

INSTANTIATE_TEST_SUITE_P(FastKernel, RandomKernelCase, testing::ValuesIn(randomCases()), testName);

// The breakpoints of sites whose sums -(e + r) lie on a step's field, a hair beside one in
// extended precision while the double sum rounds onto it, or between two, on fields spaced
// unevenly so that the guess from the mean step misses: p and q as the extended sum orders
// them against every step's field, at the start and after the exchange field changes.
template <Branch B>
void placesAsTheExtendedSum() {
    using Schedule = BreakpointSchedule<B>;
    const bool down = B == Branch::Descending;
    std::vector<double> fields = {3, 2.5, 2.25, 1, 0.875, 0, -0.5, -0.625, -2, -3};
    if (!down) {
        std::reverse(fields.begin(), fields.end());
    }
    const int K = static_cast<int>(fields.size());
    // For each site: e, and r as an offset from -(e + H) of a chosen step or beyond the fields.
    std::vector<std::pair<double, double>> sites;
    for (const double H : {3.0, 2.25, 1.0, 0.875, 0.0, -0.625, -3.0, 7.0, -7.0}) {
        for (const double e : {4.0, -2.0, 0.0, 40.0}) {
            for (const double hair : {0.0, 0x1p-60, -0x1p-60, 0x1p-52, -0x1p-52, 0.1, -0.3}) {
                // r + e lands on -H exactly, beside it within the extended range only (the
                // double sum rounds onto -H), or clearly beside it.
                sites.emplace_back(e, -(e + H) + hair);
                sites.emplace_back(e, -H + hair);
            }
        }
    }
    const int n = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(sites.size()))));
    auto state = std::make_unique<LatticeState>(n);
    for (int k = 0; k < n * n; ++k) {
        const auto [e, r] = sites[static_cast<std::size_t>(k) % sites.size()];
        state->ExchangeField(k / n + 1, k % n + 1) = e;
        state->RandomField(k / n + 1, k % n + 1) = r;
    }
    auto expected = [&](double e, double r) {
        const Extended T = -(Extended(e) + r);
        auto startSide = [&](double H) { return down ? Extended(H) > T : Extended(H) < T; };
        auto endSide = [&](double H) { return down ? Extended(H) < T : Extended(H) > T; };
        int p = 1;
        while (p <= K && startSide(fields[static_cast<std::size_t>(p - 1)])) {
            ++p;
        }
        int q = 1;
        while (q <= K && !endSide(fields[static_cast<std::size_t>(q - 1)])) {
            ++q;
        }
        return std::pair{p, q};
    };
    ScheduleArrays arrays;
    Schedule schedule(arrays);
    schedule.start(*state, state->Spin, n, fields);
    int zeroBands = 0;
    for (int k = 0; k < n * n; ++k) {
        const auto [e, r] = sites[static_cast<std::size_t>(k) % sites.size()];
        SCOPED_TRACE("e " + bitsText(e) + ", r " + bitsText(r));
        const auto [p, q] = expected(e, r);
        EXPECT_EQ(schedule.p(k), p);
        EXPECT_EQ(schedule.q(k), q);
        zeroBands += static_cast<int>(q > p);
        // The exchange field changes as a flip beside it changes it, and back.
        for (const double change : {2.0, -2.0, 0x1p-60}) {
            schedule.site(k).e = e + change;
            schedule.place(k);
            const auto [pc, qc] = expected(e + change, r);
            EXPECT_EQ(schedule.p(k), pc) << "e + " << change;
            EXPECT_EQ(schedule.q(k), qc) << "e + " << change;
        }
    }
    EXPECT_GT(zeroBands, 0);
}

TEST(FastKernel, PlacesBreakpointsAsTheExtendedSumOrdersThem) {
    placesAsTheExtendedSum<Branch::Descending>();
    placesAsTheExtendedSum<Branch::Ascending>();
}

// The signs of a word from its 64 codes by either vector unit: codes below, at and above each
// level, the largest and the "never" code, in every position.
TEST(FastKernel, MakesTheSameSignsWithEitherVectorUnit) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    using Schedule = BreakpointSchedule<Branch::Descending>;
    std::mt19937 rng(7);
    alignas(64) std::int16_t codes[64];
    for (int round = 0; round < 200; ++round) {
        const int t = std::uniform_int_distribution<int>(1, 30)(rng);
        for (std::int16_t& c : codes) {
            const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
            c = pick == 0 ? std::int16_t{0x7fff}
                : pick == 1
                    ? std::int16_t{-32768}
                    : static_cast<std::int16_t>(2 * t - Schedule::Bias +
                                                std::uniform_int_distribution<int>(-3, 3)(rng));
        }
        for (const bool zeroBand : {false, true}) {
            const auto narrow = Schedule::signsOf(codes, zeroBand, t);
            const auto wide = Schedule::signsOfWide(codes, zeroBand, t);
            ASSERT_EQ(narrow.start, wide.start) << "round " << round;
            ASSERT_EQ(narrow.end, wide.end) << "round " << round;
        }
    }
}

// Branches stepped through the kernel's interface by a driver of its own: fields spaced
// unevenly (the breakpoints' guess from the mean step falls short or beyond), fields the
// schedule refuses, and a driver that leaves the fields it announced or steps past them. Each
// step and the planes after the branch as with every visit evaluated.
TEST(FastKernel, SweepsABranchAsAnyDriverStepsIt) {
    const std::vector<double> even = {3, 2.5, 2, 1.5, 1, 0.5, 0, -0.5, -1, -1.5, -2, -2.5, -3};
    const std::vector<double> evenUp = {-3, -2.5, -2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2, 2.5, 3};
    std::vector<double> offDown = even;
    offDown[6] = 0.1;
    std::vector<double> offUp = evenUp;
    offUp[5] = -0.4;
    struct Case {
        const char* name;
        Branch branch;
        int n;
        std::vector<double> announced;  // the fields given when the branch starts
        std::vector<double> stepped;    // the applied field of each sweep
    };
    const Case cases[] = {
        {"unevenly spaced fields",
         Branch::Descending,
         9,
         {3, 2.9, 2.8, 2.7, 2.6, -2.6, -2.7, -2.8, -2.9, -3},
         {3, 2.9, 2.8, 2.7, 2.6, -2.6, -2.7, -2.8, -2.9, -3}},
        {"unevenly spaced fields up",
         Branch::Ascending,
         9,
         {-3, -2.9, -2.8, -2.7, -0.5, 0, 0.5, 2.8, 2.9, 3},
         {-3, -2.9, -2.8, -2.7, -0.5, 0, 0.5, 2.8, 2.9, 3}},
        {"a field stepped off the announced one", Branch::Descending, 9, even, offDown},
        {"a field stepped off the announced one up", Branch::Ascending, 9, evenUp, offUp},
        {"steps past the announced fields",
         Branch::Descending,
         9,
         {even.begin(), even.begin() + 5},
         even},
        {"steps past the announced fields up",
         Branch::Ascending,
         9,
         {evenUp.begin(), evenUp.begin() + 5},
         evenUp},
        {"a field announced twice",
         Branch::Descending,
         9,
         {3, 2, 1, 1, 0, -1, -2, -3},
         {3, 2, 1, 1, 0, -1, -2, -3}},
        {"a field beyond the safe size",
         Branch::Descending,
         9,
         {1e301, 2, 1, 0, -1, -2, -3},
         {1e301, 2, 1, 0, -1, -2, -3}},
        {"no sites", Branch::Descending, 0, even, even},
    };
    // Step by step, and in bands of two and of five steps, in one thread or two: a driver that
    // leaves the fields may do so inside a band already swept, or while the helper sweeps the
    // next band's lower part.
    struct Setting {
        int steps;
        int threads;
    };
    for (const Case& c : cases) {
        for (const auto [bandSteps, threads] :
             {Setting{0, 1}, Setting{2, 1}, Setting{5, 1}, Setting{2, 2}, Setting{5, 2}}) {
            SCOPED_TRACE(std::string(c.name) + ", bands of " + std::to_string(bandSteps) + " in " +
                         std::to_string(threads) + " threads");
            const InBands bands(bandSteps, threads);
            auto fast = std::make_unique<LatticeState>();
            makeDisorder(*fast, 9, "0.1", "10", "2", 61);
            const double start = c.branch == Branch::Descending ? 1.0 : -1.0;
            fast->Spin.fill(9, start);
            fast->SpinReturn.fill(9, start);
            fast->AppliedField = c.stepped.front();
            InitLocalFields(*fast, c.n);
            auto slow = std::make_unique<LatticeState>(*fast);
            auto fastImage = std::make_unique<Canvas>();
            auto slowImage = std::make_unique<Canvas>();
            auto fastSweeps =
                startBranch(FastSweepKernel, *fast, c.n, c.branch, c.announced, *fastImage);
            auto slowSweeps =
                startBranch(IncrementalSweepKernel, *slow, c.n, c.branch, c.announced, *slowImage);
            int flips = 0;
            for (std::size_t t = 0; t < c.stepped.size(); ++t) {
                SCOPED_TRACE("step " + std::to_string(t + 1));
                fast->AppliedField = slow->AppliedField = c.stepped[t];
                const int fastFlips = fastSweeps->sweep(static_cast<int>(t) + 1);
                ASSERT_EQ(fastFlips, slowSweeps->sweep(static_cast<int>(t) + 1));
                ASSERT_EQ(bitsText(fastSweeps->spinSum()), bitsText(slowSweeps->spinSum()));
                ASSERT_EQ(fastSweeps->spinSumsByKind(), slowSweeps->spinSumsByKind());
                flips += fastFlips;
            }
            fastSweeps.reset();
            slowSweeps.reset();
            EXPECT_TRUE(sameState(*fast, *slow));
            EXPECT_TRUE(sameCanvas(*fastImage, *slowImage, "Image4"));
            EXPECT_EQ(flips > 0, c.n > 0);
        }
    }
}

// One ascending sweep on a lattice wider than the 70-site map, from arbitrary local fields
// with exact zeros among them.
TEST(FastKernel, SweepsAndPaintsBeyondTheMapAsTheLiteralKernel) {
    constexpr int n = 72;
    auto fast = std::make_unique<LatticeState>();
    makeDisorder(*fast, n, "0.1", "10", "2", 7);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(-2, 2);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            fast->Spin(i, j) = pick(rng) < 0 ? -1.0 : 1.0;
            fast->SpinReturn(i, j) = pick(rng) < 0 ? -1.0 : (pick(rng) == 2 ? 0.0 : 1.0);
            fast->LocalFieldPrev(i, j) = pick(rng) * 0.5;
            fast->LocalField(i, j) = pick(rng) * 0.25;
        }
    }
    NeighbourSum(fast->ExchangeConst, fast->SpinReturn, n, fast->ExchangeField, SumForm::Field);
    fast->AppliedField = 0.125;
    auto slow = std::make_unique<LatticeState>(*fast);
    auto fastImage = std::make_unique<Canvas>();
    auto slowImage = std::make_unique<Canvas>();
    fastImage->setBrushColor(clRed);
    fastImage->fillRect(0, 0, Canvas::Width, Canvas::Height);
    *slowImage = *fastImage;

    const int fastFlips = SweepSites<Branch::Ascending>(*fast, n, *fastImage);
    const int slowFlips = literal::SweepSites<Branch::Ascending>(*slow, n, *slowImage);
    EXPECT_EQ(fastFlips, slowFlips);
    EXPECT_GT(fastFlips, 0);
    expectSameState(*fast, *slow);
    expectSameCanvas(*fastImage, *slowImage, "Image4");
    // Sites beyond 70 are not drawn: the map ends at pixel 284.
    EXPECT_EQ(fastImage->pixel(285, 100), clRed);
    EXPECT_EQ(fastImage->pixel(100, 285), clRed);
}

// The fit check of the scheduled sweeps refuses a lattice for any one site that does not fit,
// whether the site is checked with a neighbour or, at the end of an odd row, on its own.
TEST(SiteClasses, RefuseALatticeForAnySiteThatDoesNotFit) {
    constexpr int n = 5;
    auto clean = std::make_unique<LatticeState>();
    makeDisorder(*clean, n, "0.1", "10", "2", 61);
    clean->Spin.fill(n, 1.0);
    clean->Spin(2, 3) = 0.0;
    clean->Spin(3, 3) = -0.0;
    clean->Spin(4, 1) = -1.0;
    clean->AppliedField = 1.0;
    InitLocalFields(*clean, n);
    SiteClasses classes;
    ASSERT_TRUE(classifySites(*clean, clean->Spin, n, classes));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Misfit {
        const char* what;
        LatticePlane LatticeState::*plane;
        double value;
    };
    const Misfit misfits[] = {
        {"a spin of 0.5", &LatticeState::Spin, 0.5},
        {"a spin of -2", &LatticeState::Spin, -2.0},
        {"a NaN spin", &LatticeState::Spin, nan},
        {"an exchange constant beyond the safe size", &LatticeState::ExchangeConst, -1e301},
        {"a NaN exchange constant", &LatticeState::ExchangeConst, nan},
        {"an infinite random field", &LatticeState::RandomField, inf},
        {"a NaN random field", &LatticeState::RandomField, nan},
        {"a NaN local field", &LatticeState::LocalField, nan},
        {"a NaN earlier local field", &LatticeState::LocalFieldPrev, nan},
    };
    const std::pair<int, int> sites[] = {{1, 1}, {1, 2}, {3, 4}, {2, n}, {n, n}};
    for (const Misfit& m : misfits) {
        for (const auto& [i, j] : sites) {
            SCOPED_TRACE(std::string(m.what) + " at " + std::to_string(i) + "," +
                         std::to_string(j));
            auto state = std::make_unique<LatticeState>(*clean);
            ((*state).*m.plane)(i, j) = m.value;
            EXPECT_FALSE(classifySites(*state, state->Spin, n, classes));
        }
    }
}

// The class bytes: kinds numbered in the order their exchange constants first appear in raster
// order, told apart bit for bit (+0 and -0 are two kinds), and the spin class of +1, -1, +0 and
// -0, for sites taken two at a time or alone (an odd side puts pairs across rows' ends).
TEST(SiteClasses, NumberKindsAsTheyAppearAndSpinsByTheirBits) {
    for (const int n : {6, 7}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        auto state = std::make_unique<LatticeState>();
        const double Js[] = {1.0, 1.0, 1.0, 10.0, 1.0, -0.0, 0.0, 1.0, 1.0, -0.0, 2.5};
        const double spins[] = {1.0, -1.0, 0.0, -0.0, 1.0, 1.0, -1.0};
        int m = 0;
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j, ++m) {
                state->ExchangeConst(i, j) = Js[(m * m + m / 3) % std::size(Js)];
                state->Spin(i, j) = spins[(m * 5 + m / 4) % std::size(spins)];
            }
        }
        SiteClasses classes;
        ASSERT_TRUE(classifySites(*state, state->Spin, n, classes));
        std::vector<std::uint64_t> kinds;  // the bits of each kind's J, in order of appearance
        m = 0;
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j, ++m) {
                const auto bits = std::bit_cast<std::uint64_t>(state->ExchangeConst(i, j));
                const auto at = std::find(kinds.begin(), kinds.end(), bits);
                const int kind = static_cast<int>(at - kinds.begin());
                if (at == kinds.end()) {
                    kinds.push_back(bits);
                }
                const double S = state->Spin(i, j);
                const int spinClass = (std::signbit(S) ? 1 : 0) + (S == 0.0 ? 2 : 0);
                ASSERT_EQ(classes.of[static_cast<std::size_t>(m)], 4 * kind + spinClass)
                    << "at site (" << i << ", " << j << ")";
            }
        }
        EXPECT_EQ(classes.kinds, static_cast<int>(kinds.size()));
        EXPECT_GE(classes.kinds, 4);
    }
}

TEST(SpinMap, PaintsEachCellAsItsRectangleFills) {
    struct Case {
        double spinAtMin;
        double spinNow;
    };
    const Case cases[] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {0, 1}, {0, -1}, {1, 0}, {0, 0}};
    const std::pair<int, int> sites[] = {{1, 1}, {2, 1}, {1, 2}, {70, 70}, {71, 3}, {3, 71}};
    for (const Case& c : cases) {
        auto state = std::make_unique<LatticeState>();
        auto fast = std::make_unique<Canvas>();
        fast->setBrushColor(clRed);
        fast->fillRect(0, 0, Canvas::Width, Canvas::Height);
        auto slow = std::make_unique<Canvas>(*fast);
        for (const auto& [i, j] : sites) {
            state->Spin(i, j) = c.spinAtMin;
            state->SpinReturn(i, j) = c.spinNow;
            // What the sweep does at a visited site: the shown square only, the brush left on
            // the colour painted.
            if (isShownSite(i, j)) {
                if (const auto color = PaintSpinCell(fast->bits(), i, j, c.spinAtMin, c.spinNow)) {
                    fast->setBrushColor(*color);
                }
            }
            literal::PaintSpinCell(*state, *slow, i, j);
        }
        expectSameCanvas(*fast, *slow, "Image4");
    }
}

// ---------------------------------------------------------------------------------------------
// The loop plot frame.

struct FrameCase {
    const char* hi;
    const char* hm;
    int ticksRight;
    int ticksLeft;
    int x0;  // -1: not checked
    int s;
};

TEST(LoopFrame, DrawsTheTicksEachSideOfTheOrigin) {
    const FrameCase cases[] = {
        {"3", "-3", 3, 3, 144, 41},     {"6", "-6", 6, 6, 143, 22}, {"1", "-3", 1, 3, 185, 54},
        {"10", "-10", 10, 10, 144, 13}, {"2.4", "-8", 3, 8, -1, 0}, {"8", "-2.4", 8, 2, -1, 0},
        {"8", "-2.5", 8, 3, -1, 0},     {"0.5", "-6", 1, 6, -1, 0}, {"8", "-0.4", 8, 0, -1, 0},
        {"0", "-0.5", 0, 1, 144, -1},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(std::string(c.hi) + " / " + c.hm);
        auto state = std::make_unique<LatticeState>();
        auto form = std::make_unique<MemoryForm>();
        form->setRunTexts({.Edit4 = c.hi, .Edit5 = "5", .Edit6 = "300", .Edit10 = c.hm});
        const SweepParameters p = readSweepParameters(*state, form->run);
        const LoopPlot plot = drawLoopFrame(form->Image5, p);
        const int x0 = static_cast<int>(truncToInt(plot.PlotOriginX()));
        if (c.x0 >= 0) {
            EXPECT_EQ(x0, c.x0);
        }
        if (c.s >= 0 && c.x0 >= 0) {
            EXPECT_EQ(truncToInt(plot.PlotScaleH), c.s);
        }
        // Row 142 holds the ticks and the magnetisation axis.
        std::set<int> right, left;
        for (int x = 0; x < Canvas::Width; ++x) {
            if (form->Image5.pixel(x, 142) && x != x0) {
                (x > x0 ? right : left).insert(x);
            }
        }
        EXPECT_EQ(static_cast<int>(right.size()), c.ticksRight);
        EXPECT_EQ(static_cast<int>(left.size()), c.ticksLeft);
        if (c.x0 >= 0 && c.s > 0) {
            std::set<int> wantRight, wantLeft;
            for (int k = 1; k <= c.ticksRight; ++k) {
                wantRight.insert(c.x0 + k * c.s);
            }
            for (int k = 1; k <= c.ticksLeft; ++k) {
                wantLeft.insert(c.x0 - k * c.s);
            }
            EXPECT_EQ(right, wantRight);
            EXPECT_EQ(left, wantLeft);
        }
    }
}

// Fields 3 and -3 with 300 steps: axes through (144, 144), three H ticks each side 41 pixels
// apart, four M ticks each side 30 pixels apart, the labels 1, H, -1, 1, M, 0, -1, and H = +-3
// at columns 267 and 20.
TEST(LoopFrame, DefaultFieldsGiveTheirAxesTicksLabelsAndEnds) {
    auto state = std::make_unique<LatticeState>();
    auto form = std::make_unique<MemoryForm>();
    const SweepParameters p = readSweepParameters(*state, form->run);
    EXPECT_EQ(p.FieldStep, 0.04);
    const LoopPlot plot = drawLoopFrame(form->Image5, p);

    std::set<std::pair<int, int>> want;
    for (int x = 0; x < Canvas::Width; ++x) {
        want.insert({x, 144});
    }
    for (int y = 0; y < Canvas::Height; ++y) {
        want.insert({144, y});
    }
    for (int x : {185, 226, 267, 103, 62, 21}) {
        for (int y = 142; y <= 147; ++y) {
            want.insert({x, y});
        }
    }
    for (int y : {114, 84, 54, 24, 174, 204, 234, 264}) {
        for (int x = 141; x <= 146; ++x) {
            want.insert({x, y});
        }
    }
    EXPECT_EQ(paintedPixels(form->Image5), want);

    struct Label {
        int x, y;
        const char* text;
    };
    const Label labels[] = {{182, 152, "1"}, {276, 126, "H"}, {97, 152, "-1"}, {132, 12, "1"},
                            {154, 8, "M"},   {132, 129, "0"}, {129, 264, "-1"}};
    const auto& calls = form->Image5.textCalls();
    ASSERT_EQ(calls.size(), std::size(labels));
    for (std::size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].x, labels[k].x) << k;
        EXPECT_EQ(calls[k].y, labels[k].y) << k;
        EXPECT_EQ(calls[k].text, labels[k].text) << k;
        EXPECT_EQ(calls[k].background, clWhite) << k;
    }

    EXPECT_EQ(plot.PlotX(3), 267);
    EXPECT_EQ(plot.PlotX(-3), 20);
    EXPECT_EQ(LoopPlot::PlotY(1), 24);
    EXPECT_EQ(LoopPlot::PlotY(0), 144);
    EXPECT_EQ(LoopPlot::PlotY(-1), 264);
}

TEST(LoopFrame, OriginInExtendedPrecisionAndPointsInDouble) {
    auto state = std::make_unique<LatticeState>();
    auto form = std::make_unique<MemoryForm>();
    form->setRunTexts({.Edit4 = "6", .Edit5 = "5", .Edit6 = "300", .Edit10 = "-6"});
    const LoopPlot plot = drawLoopFrame(form->Image5, readSweepParameters(*state, form->run));
    EXPECT_EQ(truncToInt(plot.PlotOriginX()), 143);
    EXPECT_EQ(plot.PlotX(0), 144);
    EXPECT_TRUE(form->Image5.pixel(143, 0));
    EXPECT_FALSE(form->Image5.pixel(144, 0));
    // The magnetisation ticks and labels follow the axis one column left of the 3 / -3 frame.
    EXPECT_TRUE(form->Image5.pixel(140, 24));
    EXPECT_FALSE(form->Image5.pixel(146, 24));
    std::vector<std::pair<int, std::string>> labels;
    for (const Canvas::TextCall& t : form->Image5.textCalls()) {
        if (t.x != 276 && t.y != 152) {
            labels.push_back({t.x, t.text});
        }
    }
    const std::vector<std::pair<int, std::string>> want = {
        {131, "1"}, {153, "M"}, {131, "0"}, {128, "-1"}};
    EXPECT_EQ(labels, want);
}

TEST(LoopFrame, ASecondFrameDrawsOverTheFirst) {
    auto state = std::make_unique<LatticeState>();
    auto both = std::make_unique<MemoryForm>();
    std::set<std::pair<int, int>> want;
    for (const char* hi : {"3", "1"}) {
        both->setRunTexts({.Edit4 = hi, .Edit5 = "5", .Edit6 = "300", .Edit10 = "-3"});
        drawLoopFrame(both->Image5, readSweepParameters(*state, both->run));
        auto alone = std::make_unique<MemoryForm>();
        alone->setRunTexts({.Edit4 = hi, .Edit5 = "5", .Edit6 = "300", .Edit10 = "-3"});
        drawLoopFrame(alone->Image5, readSweepParameters(*state, alone->run));
        const auto pixels = paintedPixels(alone->Image5);
        want.insert(pixels.begin(), pixels.end());
    }
    EXPECT_EQ(paintedPixels(both->Image5), want);
    EXPECT_EQ(both->Image5.textCalls().size(), 14u);
}

// ---------------------------------------------------------------------------------------------
// The field sweep.

TEST(FieldSweep, DefaultRunMakes151StepsEachWay) {
    auto state = std::make_unique<LatticeState>();
    makeDisorder(*state, 50, "0.04", "10", "2", 3);
    auto form = std::make_unique<MemoryForm>();
    Recorder steps(*form);
    ASSERT_EQ(run(*state, *form, &steps), "");

    const auto down = steps.branch(Branch::Descending);
    const auto up = steps.branch(Branch::Ascending);
    ASSERT_EQ(down.size(), 151u);
    ASSERT_EQ(up.size(), 151u);
    EXPECT_EQ(down.front().H, 3.0);
    EXPECT_EQ(down[75].H, -2.123301534595612e-15);
    EXPECT_EQ(down[75].hText, "-2.12330153459561E-15");
    EXPECT_EQ(down.back().H, -3.000000000000004);
    EXPECT_EQ(up.front().H, -3.0);
    EXPECT_EQ(up[75].H, 2.123301534595612e-15);
    EXPECT_EQ(up.back().H, 3.000000000000004);
    EXPECT_NEAR(state->AppliedField, 3.04, 1e-12);

    const auto& positions = form->ProgressBar1.positions();
    ASSERT_EQ(positions.size(), 302u);
    EXPECT_EQ(positions[0], 0);
    EXPECT_EQ(positions[150], 50);
    EXPECT_EQ(positions[151], 50);
    EXPECT_EQ(positions[301], 100);
    EXPECT_EQ(form->ProgressBar1.min(), 0);
    EXPECT_EQ(form->ProgressBar1.max(), 100);
    // Only the last ascending step reaches H >= 3: MagMax is its M if above 0.5. The vertical
    // shift is written there alone, after the Run has emptied the field.
    const double top = up.back().M;
    EXPECT_EQ(state->MagMax, top > 0.5 ? top : 0.5);
    EXPECT_EQ(form->MaskEdit5.assignments(), 2);
    double bottom = 1.0;
    for (const Step& s : up) {
        bottom = std::min(bottom, s.M);
    }
    EXPECT_EQ(form->MaskEdit5.text(), floatToText((Extended(top) + bottom) * 0.5L));
    for (int i = 1; i <= 50; ++i) {
        for (int j = 1; j <= 50; ++j) {
            EXPECT_EQ(state->Spin(i, j), 1.0);
            EXPECT_EQ(state->SpinReturn(i, j), 1.0);
        }
    }
}

TEST(FieldSweep, UnitFieldsMake152StepsEachWay) {
    auto state = std::make_unique<LatticeState>();
    makeDisorder(*state, 4, "0.04", "10", "2", 3);
    auto form = std::make_unique<MemoryForm>();
    form->setRunTexts({.Edit4 = "1", .Edit5 = "4", .Edit6 = "300", .Edit10 = "-1"});
    Recorder steps(*form);
    ASSERT_EQ(run(*state, *form, &steps), "");
    const auto down = steps.branch(Branch::Descending);
    ASSERT_EQ(down.size(), 152u);
    EXPECT_EQ(down.back().H, -1.0133333333333305);
    EXPECT_EQ(steps.branch(Branch::Ascending).size(), 152u);
}

// One site with no exchange and no random field, so its local field is H itself and passes
// through exact zeros: the descending branch never flips on a zero, the ascending branch flips
// at both tests that see one. CoerciveDown of an earlier Run is not used.
TEST(FieldSweep, ZeroLocalFieldsFollowEachBranchsRule) {
    auto state = std::make_unique<LatticeState>();
    state->Spin(1, 1) = 1.0;
    state->CoerciveDown = 0.25;
    auto form = std::make_unique<MemoryForm>();
    form->setRunTexts({.Edit4 = "2", .Edit5 = "1", .Edit6 = "4", .Edit10 = "-2"});
    Recorder steps(*form);
    ASSERT_EQ(run(*state, *form, &steps), "");

    const std::vector<Step> want = {
        {Branch::Descending, 1, 2, 1, 0, "2", "1"},   {Branch::Descending, 2, 0, 1, 0, "0", "1"},
        {Branch::Descending, 3, -2, 1, 0, "-2", "1"}, {Branch::Descending, 4, -4, 1, 0, "-4", "1"},
        {Branch::Ascending, 1, -2, 1, 0, "-2", "1"},  {Branch::Ascending, 2, 0, 1, 0, "0", "1"},
        {Branch::Ascending, 3, 2, -1, 1, "2", "-1"},  {Branch::Ascending, 4, 4, 1, 1, "4", "1"},
    };
    EXPECT_EQ(steps.steps, want);
    EXPECT_EQ(form->ProgressBar1.positions(),
              (std::vector<std::int64_t>{25, 50, 75, 100, 75, 100, 125, 150}));
    // Two ascending sign changes, the last one wins; with no descending one the shift and the
    // coercivity stay empty.
    EXPECT_EQ(state->CoerciveDown, 0.0);
    EXPECT_FALSE(state->CoerciveDownFound);
    EXPECT_EQ(state->CoerciveUp, 3.0);
    EXPECT_TRUE(state->CoerciveUpFound);
    EXPECT_EQ(form->MaskEdit3.assignments(), 1);
    EXPECT_EQ(form->MaskEdit3.text(), "");
    EXPECT_EQ(form->MaskEdit4.text(), "");
    EXPECT_EQ(state->MagMin, -1.0);
    EXPECT_EQ(state->MagMax, 1.0);
    EXPECT_EQ(form->MaskEdit5.assignments(), 2);
    EXPECT_EQ(form->MaskEdit5.text(), "0");
    EXPECT_EQ(form->MaskEdit6.text(), "0");
    EXPECT_EQ(form->MaskEdit7.text(), "1");
    EXPECT_EQ(form->MaskEdit8.text(), "0");
    // The one cell is silver: the spin was +1 at the minimum field.
    EXPECT_EQ(form->Image4.pixel(4, 4), clSilver);
    EXPECT_EQ(form->Image4.pixel(8, 8), clSilver);
    EXPECT_FALSE(form->Image4.pixel(9, 9));
    EXPECT_FALSE(form->Image4.pixel(3, 3));
}

TEST(FieldSweep, NoStepOrOneStepPerBranch) {
    struct Case {
        const char* hi;
        const char* steps;
        const char* hm;
        std::vector<double> down;
        std::vector<double> up;
    };
    const Case cases[] = {
        {"-5", "300", "3", {}, {}},
        {"3", "-300", "-3", {}, {}},
        {"-1", "300", "-0.99", {-1.0}, {-0.99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hi) + " " + c.steps + " " + c.hm);
        auto state = std::make_unique<LatticeState>();
        makeDisorder(*state, 5, "0.04", "10", "2", 9);
        auto form = std::make_unique<MemoryForm>();
        form->setRunTexts({.Edit4 = c.hi, .Edit5 = "5", .Edit6 = c.steps, .Edit10 = c.hm});
        Recorder steps(*form);
        ASSERT_EQ(run(*state, *form, &steps), "");
        std::vector<double> down, up;
        for (const Step& s : steps.steps) {
            (s.branch == Branch::Descending ? down : up).push_back(s.H);
        }
        EXPECT_EQ(down, c.down);
        EXPECT_EQ(up, c.up);
        if (!c.down.empty()) {
            continue;
        }
        // The shifts and the coercivity are emptied; nothing else is written during the sweep.
        const std::pair<const char*, const MemoryOutput*> sweepFields[] = {
            {"MaskEdit1", &form->MaskEdit1},
            {"MaskEdit2", &form->MaskEdit2},
            {"MaskEdit3", &form->MaskEdit3},
            {"MaskEdit4", &form->MaskEdit4},
            {"MaskEdit5", &form->MaskEdit5}};
        for (int k = 0; k < 5; ++k) {
            const auto& [field, output] = sweepFields[k];
            EXPECT_EQ(output->assignments(), k < 2 ? 0 : 1) << field;
            EXPECT_EQ(output->text(), k < 2 ? "     " : "") << field;
        }
        EXPECT_EQ(form->MaskEdit7.text(), "1");
        EXPECT_EQ(form->MaskEdit8.text(), "0");
        EXPECT_EQ(form->MaskEdit6.text(), "1");
        EXPECT_TRUE(form->ProgressBar1.positions().empty());
        EXPECT_TRUE(paintedPixels(form->Image4).empty());
        // Image5 holds the frame alone.
        auto frameOnly = std::make_unique<MemoryForm>();
        frameOnly->setRunTexts({.Edit4 = c.hi, .Edit5 = "5", .Edit6 = c.steps, .Edit10 = c.hm});
        auto scratch = std::make_unique<LatticeState>();
        drawLoopFrame(frameOnly->Image5, readSweepParameters(*scratch, frameOnly->run));
        EXPECT_EQ(paintedPixels(form->Image5), paintedPixels(frameOnly->Image5));
    }
}

TEST(FieldSweep, TwoRunsInARowStartFromTheSameState) {
    auto state = std::make_unique<LatticeState>();
    makeDisorder(*state, 8, "0.04", "10", "2", 4);
    auto first = std::make_unique<MemoryForm>();
    auto second = std::make_unique<MemoryForm>();
    for (MemoryForm* f : {first.get(), second.get()}) {
        f->setRunTexts({.Edit4 = "3", .Edit5 = "8", .Edit6 = "100", .Edit10 = "-3"});
    }
    Recorder a(*first), b(*second);
    ASSERT_EQ(run(*state, *first, &a), "");
    const double coerciveDown = state->CoerciveDown;
    ASSERT_EQ(run(*state, *second, &b), "");
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(state->CoerciveDown, coerciveDown);
    EXPECT_TRUE(sameForm(*first, *second));
}

// The in-memory output field writes a number's text only when it is read; whatever was
// assigned last, text or number, is what it reads, and every assignment counts.
TEST(MemoryOutputField, ReadsTheLastAssignmentWhetherTextOrNumber) {
    struct Case {
        const char* name;
        std::function<void(MemoryOutput&)> assign;
        std::string text;
        int assignments;
    };
    const Case cases[] = {
        {"nothing assigned", [](MemoryOutput&) {}, "     ", 0},
        {"a number emptied by a later Run",
         [](MemoryOutput& o) {
             o.setNumber(0.125L, ".");
             o.setText("");
         },
         "", 2},
        {"a text, then a number with its separator",
         [](MemoryOutput& o) {
             o.setText("x");
             o.setNumber(-1.5L, ",");
         },
         "-1,5", 2},
        {"a number read, then another",
         [](MemoryOutput& o) {
             o.setNumber(2, ".");
             EXPECT_EQ(o.text(), "2");
             o.setNumber(1e-5L / 3, ".");
         },
         floatToText(1e-5L / 3), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryOutput output;
        output.refresh();
        c.assign(output);
        EXPECT_EQ(output.text(), c.text);
        EXPECT_EQ(output.shown(), maskedText(c.text));
        EXPECT_EQ(output.assignments(), c.assignments);
    }
}

// A kernel whose sweeps set the branch's plane of a 2 x 2 lattice to a scripted magnetisation
// (spins turned down from (1, 1) on), so that the driver's measurements meet chosen loops.
struct ScriptedLoop {
    static inline std::vector<double> down, up;
    static inline std::size_t nextDown = 0, nextUp = 0;

    static void set(LatticePlane& P, const std::vector<double>& script, std::size_t& next) {
        ASSERT_LT(next, script.size());
        int downSpins = static_cast<int>((1 - script[next++]) * 2);
        for (int i = 1; i <= 2; ++i) {
            for (int j = 1; j <= 2; ++j) {
                P(i, j) = downSpins-- > 0 ? -1.0 : 1.0;
            }
        }
    }
    static void start(std::vector<double> d, std::vector<double> u) {
        down = std::move(d);
        up = std::move(u);
        nextDown = nextUp = 0;
    }
    static int sweepDescending(LatticeState& s, int, Canvas&) {
        set(s.Spin, down, nextDown);
        return 0;
    }
    static int sweepAscending(LatticeState& s, int, Canvas&) {
        set(s.SpinReturn, up, nextUp);
        return 0;
    }
    static constexpr SweepKernel kernel{[](LatticeState&, int) {}, &sweepDescending,
                                        &sweepAscending};
};

class LoggedOutput final : public OutputField {
public:
    LoggedOutput(std::vector<std::string>& log, std::string name) : log_(log), name_(name) {}
    void refresh() override { log_.push_back("refresh " + name_); }
    void setText(const std::string& text) override { log_.push_back(name_ + " " + text); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class LoggedProgress final : public ProgressControl {
public:
    explicit LoggedProgress(std::vector<std::string>& log) : log_(log) {}
    void setMin(int v) override { log_.push_back("Min " + std::to_string(v)); }
    void setMax(int v) override { log_.push_back("Max " + std::to_string(v)); }
    void setPosition(std::int64_t v) override { log_.push_back("Position " + std::to_string(v)); }

private:
    std::vector<std::string>& log_;
};

class LoggedShape final : public ShapeControl {
public:
    explicit LoggedShape(std::vector<std::string>& log) : log_(log) {}
    void refresh() override { log_.push_back("refresh Shape4"); }

private:
    std::vector<std::string>& log_;
};

// Run's controls on a form whose shape, outputs and progress bar log under their own names
// what Run does to them: a control that Run's controls take from the wrong member shows.
struct LoggedForm : FormFields<MemoryEdit> {
    explicit LoggedForm(std::vector<std::string>& log) : entries(log) {}
    std::vector<std::string>& entries;
    LoggedShape Shape4{entries};
    LoggedOutput MaskEdit1{entries, "MaskEdit1"}, MaskEdit2{entries, "MaskEdit2"},
        MaskEdit3{entries, "MaskEdit3"}, MaskEdit4{entries, "MaskEdit4"},
        MaskEdit5{entries, "MaskEdit5"}, MaskEdit6{entries, "MaskEdit6"},
        MaskEdit7{entries, "MaskEdit7"}, MaskEdit8{entries, "MaskEdit8"};
    LoggedProgress ProgressBar1{entries};
    std::unique_ptr<std::array<Canvas, 2>> images = std::make_unique<std::array<Canvas, 2>>();
    Canvas& Image4 = (*images)[0];
    Canvas& Image5 = (*images)[1];
};

// Fields 1 and -1 in 4 steps: dH = 1, four exact steps on each branch.
TEST(FieldSweep, OutputsAreRefreshedAndWrittenInTheirOrder) {
    std::vector<std::string> log;
    LoggedForm logged(log);
    logged.Edit4.setText("1");
    logged.Edit5.setText("2");
    logged.Edit6.setText("4");
    logged.Edit10.setText("-1");
    RunControls form = runControlsOf(logged);
    auto state = std::make_unique<LatticeState>();
    ScriptedLoop::start({1, 0.5, -0.5, -1}, {-0.5, 0.5, 1, 0.5});
    RunHysteresisWith(ScriptedLoop::kernel, *state, form, nullptr);

    const std::vector<std::string> want = {
        "refresh Shape4", "Min 0", "Max 100",
        // an earlier Run's shifts and coercivity go
        "refresh MaskEdit3", "MaskEdit3 ", "refresh MaskEdit4", "MaskEdit4 ", "refresh MaskEdit5",
        "MaskEdit5 ",
        // descending: H = 1, 0, -1, -2; the sign change at -1 shows nothing
        "refresh MaskEdit2", "MaskEdit2 1", "refresh MaskEdit1", "MaskEdit1 1", "Position 25",
        "refresh MaskEdit2", "MaskEdit2 0.5", "refresh MaskEdit1", "MaskEdit1 0", "Position 50",
        "refresh MaskEdit2", "MaskEdit2 -0.5", "refresh MaskEdit1", "MaskEdit1 -1", "Position 75",
        "refresh MaskEdit2", "MaskEdit2 -1", "refresh MaskEdit1", "MaskEdit1 -2", "Position 100",
        // ascending: H = -1, 0, 1, 2; a sign change at 0, the vertical shift at the last step
        "refresh MaskEdit2", "MaskEdit2 -0.5", "refresh MaskEdit1", "MaskEdit1 -1", "Position 75",
        "refresh MaskEdit3", "MaskEdit3 -0.5", "refresh MaskEdit4", "MaskEdit4 0",
        "refresh MaskEdit2", "MaskEdit2 0.5", "refresh MaskEdit1", "MaskEdit1 0", "Position 100",
        "refresh MaskEdit2", "MaskEdit2 1", "refresh MaskEdit1", "MaskEdit1 1", "Position 125",
        "refresh MaskEdit5", "MaskEdit5 0", "refresh MaskEdit2", "MaskEdit2 0.5",
        "refresh MaskEdit1", "MaskEdit1 2", "Position 150",
        // no spin up at the minimum field, one down at the end
        "refresh MaskEdit7", "MaskEdit7 0", "refresh MaskEdit8", "MaskEdit8 0.25",
        "refresh MaskEdit6", "MaskEdit6 0.5"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(state->CoerciveDown, -0.5);
    EXPECT_EQ(state->CoerciveUp, -0.5);
    EXPECT_EQ(state->MagMin, -0.5);
    EXPECT_EQ(state->MagMax, 1.0);
    EXPECT_EQ(state->UpCountAtMin, 0);
    EXPECT_EQ(state->DownCountAtMax, 1);
}

// Fields 2 and -2 in 8 steps: dH = 1, H = 2 1 0 -1 -2 -3 descending and -2 -1 0 1 2 3
// ascending. A sign change between neighbouring steps lies halfway between them; across exact
// zeros, halfway between the fields of the non-zero steps around them. Every row is the second
// Run on its form and lattice, after a Run with sign changes on both branches.
TEST(FieldSweep, LoopMeasurementsFollowTheMagnetization) {
    struct Case {
        const char* name;
        std::vector<double> down, up;
        double coerciveDown, coerciveUp;  // 0 where the branch records none
        bool downFound, upFound;
        const char* shift;  // MaskEdit3, MaskEdit4 and MaskEdit5 as the Run leaves them
        const char* coercivity;
        const char* verticalShift;
        int shiftTexts;  // assignments of MaskEdit3 and MaskEdit4, the emptying included
        double magMin, magMax;
        const char* hi = "2";
        const char* hm = "-2";
    };
    const Case cases[] = {
        {"a loop across H = 0",
         {1, 1, 0.5, -0.5, -1, -1},
         {-1, -1, -0.5, -0.5, 0.5, 1},
         -0.5,
         1.5,
         true,
         true,
         "0.5",
         "2",
         "0",
         2,
         -1,
         1},
        {"a loop wholly at negative fields",
         {1, 1, 1, 1, -0.5, -1},
         {-1, -1, 0.5, 1, 1, 1},
         -1.5,
         -0.5,
         true,
         true,
         "-1",
         "1",
         "0",
         2,
         -1,
         1},
        {"a loop wholly at positive fields",
         {1, -0.5, -1, -1, -1, -1},
         {-1, -1, -1, -1, -0.5, 1},
         1.5,
         2.5,
         true,
         true,
         "2",
         "1",
         "0",
         2,
         -1,
         1},
        {"a loop wholly at positive fields, unsaturated top",
         {1, 1, -0.5, -1, -1, -1},
         {-1, -1, -1, -1, -1, 0.5},
         0.5,
         2.5,
         true,
         true,
         "1.5",
         "2",
         "-0.25",
         2,
         -1,
         0.5},
        {"one zero on the descending branch",
         {1, 1, 0, -1, -1, -1},
         {-1, -1, -0.5, 0.5, 1, 1},
         0,
         0.5,
         true,
         true,
         "0.25",
         "0.5",
         "0",
         2,
         -1,
         1},
        {"zeros on the descending branch",
         {1, 0.5, 0, 0, 0, -1},
         {-1, -1, -0.5, 0.5, 1, 1},
         -1,
         0.5,
         true,
         true,
         "-0.25",
         "1.5",
         "0",
         2,
         -1,
         1},
        {"one zero on the ascending branch",
         {1, 1, 0.5, -0.5, -1, -1},
         {-1, -1, 0, 1, 1, 1},
         -0.5,
         0,
         true,
         true,
         "-0.25",
         "0.5",
         "0",
         2,
         -1,
         1},
        {"zeros on the ascending branch",
         {1, 1, 0.5, -0.5, -1, -1},
         {-1, -0.5, 0, 0, 0, 1},
         -0.5,
         1,
         true,
         true,
         "0.25",
         "1.5",
         "0",
         2,
         -1,
         1},
        // The last non-zero M is at -1 descending, the next at -2 ascending: halfway is -1.5,
        // and the width comes out negative.
        {"zeros across the turn",
         {1, -0.5, -1, -0.5, 0, 0},
         {0.5, 1, 1, 1, 1, 1},
         1.5,
         -1.5,
         true,
         true,
         "0",
         "-3",
         "0.75",
         2,
         0.5,
         1},
        {"touches of 0 that turn back",
         {1, 0.5, 0, 0.5, -0.5, -1},
         {-1, -0.5, 0, -0.5, 0.5, 1},
         -1.5,
         1.5,
         true,
         true,
         "0",
         "3",
         "0",
         2,
         -1,
         1},
        {"a sign change at the first ascending step",
         {1, 1, 0.5, 0.5, 0.5, -0.5},
         {0.5, 1, 1, 1, 1, 0.5},
         -2.5,
         -2.5,
         true,
         true,
         "-2.5",
         "0",
         "0.5",
         2,
         0.5,
         1},
        {"no descending sign change",
         {1, 1, 1, 1, 1, 1},
         {1, 1, -0.5, -0.5, 0.5, 1},
         0,
         1.5,
         false,
         true,
         "",
         "",
         "0.25",
         1,
         -0.5,
         1},
        {"no sign change at all",
         {1, 1, 0.5, 0.5, 0.5, 0.5},
         {0.5, 0.5, 0.5, 1, 1, 1},
         0,
         0,
         false,
         false,
         "",
         "",
         "0.75",
         1,
         0.5,
         1},
        {"no ascending sign change",
         {1, 1, 0.5, -0.5, -1, -1},
         {-1, -1, -1, -0.5, -0.5, 0},
         -0.5,
         0,
         true,
         false,
         "",
         "",
         "-0.5",
         1,
         -1,
         0.5},
        {"several sign changes: the last wins",
         {1, -0.5, 0.5, -0.5, -1, -1},
         {-1, 0.5, -0.5, 0.5, 1, 1},
         -0.5,
         0.5,
         true,
         true,
         "0",
         "1",
         "0",
         4,
         -1,
         1},
        {"a symmetric unsaturated loop",
         {0.5, 0.5, 0.5, -0.5, -0.5, -0.5},
         {-0.5, -0.5, -0.5, 0.5, 0.5, 0.5},
         -0.5,
         0.5,
         true,
         true,
         "0",
         "1",
         "0",
         2,
         -0.5,
         0.5},
        // MagMax counts from the initial field on; the vertical shift takes the last step.
        {"a top before the last step",
         {1, 1, 1, 1, 1, 1},
         {1, 1, 1, 0.5, 1, 0.5},
         0,
         0,
         false,
         false,
         "",
         "",
         "0.5",
         1,
         0.5,
         1},
        {"no step", {}, {}, 0, 0, false, false, "", "", "", 1, 1, 0.5, "-5", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<LatticeState>();
        auto form = std::make_unique<MemoryForm>();
        form->setRunTexts({.Edit4 = "2", .Edit5 = "2", .Edit6 = "8", .Edit10 = "-2"});
        ScriptedLoop::start({1, 1, 0.5, -0.5, -1, -1}, {-1, -1, -0.5, -0.5, 0.5, 1});
        ASSERT_EQ(runWith(ScriptedLoop::kernel, *state, *form, nullptr), "");
        ASSERT_EQ(form->MaskEdit3.text(), "0.5");
        ASSERT_EQ(form->MaskEdit4.text(), "2");
        ASSERT_EQ(form->MaskEdit5.text(), "0");

        form->setRunTexts({.Edit4 = c.hi, .Edit5 = "2", .Edit6 = "8", .Edit10 = c.hm});
        const int earlier = form->MaskEdit3.assignments();
        const int earlierTops = form->MaskEdit5.assignments();
        Recorder steps(*form);
        ScriptedLoop::start(c.down, c.up);
        ASSERT_EQ(runWith(ScriptedLoop::kernel, *state, *form, &steps), "");
        ASSERT_EQ(steps.steps.size(), c.down.size() + c.up.size());
        EXPECT_EQ(state->CoerciveDown, c.coerciveDown);
        EXPECT_EQ(state->CoerciveUp, c.coerciveUp);
        EXPECT_EQ(state->CoerciveDownFound, c.downFound);
        EXPECT_EQ(state->CoerciveUpFound, c.upFound);
        EXPECT_EQ(form->MaskEdit3.text(), c.shift);
        EXPECT_EQ(form->MaskEdit4.text(), c.coercivity);
        EXPECT_EQ(form->MaskEdit5.text(), c.verticalShift);
        EXPECT_EQ(form->MaskEdit3.assignments() - earlier, c.shiftTexts);
        EXPECT_EQ(form->MaskEdit4.assignments() - earlier, c.shiftTexts);
        EXPECT_EQ(form->MaskEdit5.assignments() - earlierTops, c.up.empty() ? 1 : 2);
        EXPECT_EQ(state->MagMin, c.magMin);
        EXPECT_EQ(state->MagMax, c.magMax);

        // The Run's numbers: each what its field shows, and none where the field got none.
        ASSERT_TRUE(steps.measured);
        const RunMeasurements& m = *steps.measured;
        for (const FormOutput& o : FormOutputs) {
            if (o.measured != nullptr && (m.*o.measured).found) {
                EXPECT_EQ(floatToText((m.*o.measured).value), o.of(*form).text()) << o.field;
            }
        }
        const bool stepped = !(c.down.empty() && c.up.empty());
        const std::pair<const Measured&, bool> found[] = {
            {m.appliedField, stepped},
            {m.magnetization, stepped},
            {m.exchangeBiasShift, *c.shift != '\0'},
            {m.coercivity, *c.coercivity != '\0'},
            {m.verticalShift, *c.verticalShift != '\0'},
            {m.openEnd, true},
            {m.upSpinsAtMin, true},
            {m.downSpinsAtMax, true},
            {m.coerciveDown, c.downFound},
            {m.coerciveUp, c.upFound}};
        for (std::size_t k = 0; k < std::size(found); ++k) {
            EXPECT_EQ(found[k].first.found, found[k].second) << "measurement " << k;
        }
        EXPECT_EQ(m.coerciveDown.value, c.coerciveDown);
        EXPECT_EQ(m.coerciveUp.value, c.coerciveUp);
        EXPECT_EQ(m.n, 2);
        EXPECT_EQ(m.stepsDown, static_cast<int>(c.down.size()));
        EXPECT_EQ(m.stepsUp, static_cast<int>(c.up.size()));
    }
}

// Default Runs on drawn disorder whose loops never have M exactly 0. The texts are those the
// measurements gave before sign changes across zeros, the reset between Runs and the formulas
// for loops off centre came in (from commit 28e7dba, the batch tool with --seed S and default
// options): on such loops only the vertical shift differs, now the midpoint of the loop's top
// and bottom.
TEST(FieldSweep, DefaultLoopsWithoutZerosKeepTheirMeasurements) {
    struct Case {
        std::uint64_t seed;
        const char* texts[7];  // MaskEdit1 to MaskEdit4, MaskEdit6 to MaskEdit8
    };
    const Case cases[] = {
        {1, {"3", "0.8712", "-0.26", "2.56000000000001", "0.1288", "0.142", "0.0644"}},
        {2, {"3", "0.8984", "-0.38", "2.48000000000001", "0.1016", "0.1408", "0.0508"}},
        {3, {"3", "0.888", "-0.32", "2.60000000000001", "0.112", "0.1276", "0.056"}},
        {5, {"3", "0.884", "-0.48", "2.36000000000001", "0.116", "0.1536", "0.058"}},
        {6, {"3", "0.9296", "-0.32", "2.52000000000001", "0.0704", "0.1304", "0.0352"}},
        {7, {"3", "0.9328", "-0.44", "2.44000000000001", "0.0672", "0.1392", "0.0336"}},
        {8, {"3", "0.8432", "-0.28", "2.52000000000001", "0.1568", "0.1524", "0.0784"}},
        {9, {"3", "0.8344", "-0.4", "2.60000000000001", "0.1656", "0.1432", "0.0828"}},
        {10, {"3", "0.8856", "-0.28", "2.60000000000001", "0.1144", "0.138", "0.0572"}},
        {12, {"3", "0.8584", "-0.24", "2.60000000000001", "0.1416", "0.1296", "0.0708"}},
        {13, {"3", "0.8704", "-0.38", "2.56000000000001", "0.1296", "0.1464", "0.0648"}},
        {15, {"3", "0.8976", "-0.3", "2.56000000000001", "0.1024", "0.154", "0.0512"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        auto form = std::make_unique<MemoryForm>();
        Recorder steps(*form);
        form->pressAll(c.seed, &steps);
        ASSERT_EQ(steps.steps.size(), 302u);
        for (const Step& s : steps.steps) {
            ASSERT_NE(s.M, 0.0) << "step " << s.step;
        }
        const MemoryOutput* fields[] = {&form->MaskEdit1, &form->MaskEdit2, &form->MaskEdit3,
                                        &form->MaskEdit4, &form->MaskEdit6, &form->MaskEdit7,
                                        &form->MaskEdit8};
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            EXPECT_EQ(fields[k]->text(), c.texts[k]) << k;
        }
        const auto up = steps.branch(Branch::Ascending);
        double bottom = 1.0;
        for (const Step& s : up) {
            bottom = std::min(bottom, s.M);
        }
        EXPECT_EQ(form->MaskEdit5.text(), floatToText((Extended(up.back().M) + bottom) * 0.5L));
    }
}

// A Run that stops on an error keeps what it wrote before it and nothing after.
TEST(FieldSweep, ErrorsStopTheRunWhereTheyArise) {
    enum Reach { Parsing, FieldStep, FrameAxis, Sweep, FirstStep };
    struct Case {
        const char* name;
        const char* hi;
        const char* size;
        const char* steps;
        const char* hm;
        const char* message;
        double initField;  // 42: left as it was
        Reach reach;
        const char* unread = nullptr;  // the text that gives no number
    };
    const Case cases[] = {
        {"Edit4", "3x", "5", "300", "-3", "'3x' is not a valid floating point value", 42, Parsing,
         "Edit4"},
        {"Edit5", "2", "5.5", "300", "-3", "'5.5' is not a valid integer value", 2, Parsing,
         "Edit5"},
        {"Edit6", "2", "5", "many", "-3", "'many' is not a valid integer value", 2, Parsing,
         "Edit6"},
        {"Edit10", "2", "5", "300", "", "'' is not a valid floating point value", 2, Parsing,
         "Edit10"},
        {"size 0", "2", "0", "300", "-3",
         "'0' is not a valid lattice size: it must lie between 1 and 300", 2, Parsing},
        {"size 301", "2", "301", "300", "-3",
         "'301' is not a valid lattice size: it must lie between 1 and 300", 2, Parsing},
        {"size -4", "2", "-4", "x", "-3", "'x' is not a valid integer value", 2, Parsing, "Edit6"},
        {"no steps", "2", "5", "0", "-3", "Floating point division by zero", 2, FieldStep},
        {"no steps, no fields", "0", "5", "0", "0", "Invalid floating point operation", 0,
         FieldStep},
        {"field step 0", "1e-330", "5", "300", "0", ZeroFieldStepMessage, 0, Sweep},
        {"initial field -0.5", "-0.5", "5", "300", "-3", "Floating point division by zero", -0.5,
         FrameAxis},
        {"minimum field 0.5", "2", "5", "300", "0.5", "Floating point division by zero", 2,
         FrameAxis},
        {"both fields 0", "0", "5", "300", "0", "Invalid floating point operation", 0, FrameAxis},
        {"equal fields -1", "-1", "5", "300", "-1", "Floating point division by zero", -1,
         FirstStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<LatticeState>();
        makeDisorder(*state, 5, "0.04", "10", "2", 1);
        state->InitField = 42;
        state->AppliedField = 42;
        state->MagMin = 7;
        state->MagMax = 8;
        state->LocalField(1, 1) = 99;
        auto before = std::make_unique<LatticeState>(*state);
        auto form = std::make_unique<MemoryForm>();
        form->setRunTexts({.Edit4 = c.hi, .Edit5 = c.size, .Edit6 = c.steps, .Edit10 = c.hm});

        Recorder observer(*form);
        EXPECT_EQ(run(*state, *form, &observer), c.message);
        EXPECT_FALSE(observer.measured);  // a Run that raises measures nothing
        EXPECT_EQ(form->Shape4.refreshes(), 1);
        EXPECT_EQ(state->InitField, c.initField);
        EXPECT_EQ(state->MagMin, c.reach >= FrameAxis ? 1.0 : 7.0);
        EXPECT_EQ(state->MagMax, c.reach >= FrameAxis ? 0.5 : 8.0);
        EXPECT_EQ(form->Image5.pixel(0, 144).has_value(), c.reach >= FrameAxis);
        EXPECT_EQ(form->Image5.textCalls().empty(), c.reach < Sweep);
        EXPECT_EQ(form->MaskEdit1.assignments(), c.reach == FirstStep ? 1 : 0);
        EXPECT_EQ(form->MaskEdit3.assignments(), c.reach == FirstStep ? 1 : 0);
        EXPECT_TRUE(form->ProgressBar1.positions().empty());
        EXPECT_EQ(form->MaskEdit7.assignments(), 0);
        if (c.reach < FirstStep) {
            EXPECT_EQ(state->AppliedField, c.initField);
        }
        if (c.reach < Sweep) {
            EXPECT_TRUE(sameBits(state->LocalField, before->LocalField));
        }
        EXPECT_TRUE(sameBits(state->Spin, before->Spin) || c.reach == FirstStep);
        if (c.reach == FirstStep) {
            EXPECT_EQ(form->MaskEdit1.text(), "-1");
            EXPECT_LT(state->AppliedField, -1.0);
        }

        // The shape of the sweep read from the same texts: a number for each text that gives
        // one, the initial field as Run took it.
        const SweepShape shape = readSweepShape(c.hi, c.size, c.steps, c.hm);
        const std::string unread = c.unread != nullptr ? c.unread : "";
        EXPECT_EQ(shape.Hi.has_value(), unread != "Edit4");
        EXPECT_EQ(shape.RunSize.has_value(), unread != "Edit5");
        EXPECT_EQ(shape.StepCount.has_value(), unread != "Edit6");
        EXPECT_EQ(shape.Hm.has_value(), unread != "Edit10");
        if (shape.Hi) {
            EXPECT_EQ(toDouble(*shape.Hi), c.initField);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The reference scenarios through the engine; the batch tool and the window run them too and
// compare with what the engine gives here.

TEST(ReferenceScenarios, TheSeedFixesTheWholeFormAndRunsComplete) {
    for (const ReferenceScenario& sc : ReferenceScenarios) {
        SCOPED_TRACE(sc.name);
        auto a = std::make_unique<MemoryForm>(sc.texts);
        auto b = std::make_unique<MemoryForm>(sc.texts);
        a->pressAll(sc.seed);
        b->pressAll(sc.seed);
        expectSameState(a->state, b->state);
        for (const FormOutput& o : FormOutputs) {
            EXPECT_EQ(o.of(*a).text(), o.of(*b).text()) << o.field;
            EXPECT_TRUE(o.of(*a).refreshedBeforeEveryText()) << o.field;
        }
        // Every complete press writes these, whatever the loop looks like.
        for (const MemoryOutput* o : {&a->MaskEdit10, &a->MaskEdit1, &a->MaskEdit2, &a->MaskEdit6,
                                      &a->MaskEdit7, &a->MaskEdit8}) {
            EXPECT_GT(o->assignments(), 0);
        }
        ASSERT_FALSE(a->ProgressBar1.positions().empty());
        EXPECT_GE(a->ProgressBar1.positions().back(), 100);  // the bar shows it full

        // The maps end at the last shown site: column and row min(N, 70).
        const int edge = cellEnd(shownRows(std::stoi(sc.texts.Edit5))) - 1;
        for (std::size_t k = 0; k < a->pictures().size(); ++k) {
            const FormPicture p = a->pictures()[k];
            expectSameCanvas(*p.canvas, *b->pictures()[k].canvas, p.name);
            if (p.canvas == &a->Image5) {
                continue;
            }
            EXPECT_TRUE(p.canvas->pixel(edge, edge).has_value()) << p.name;
            for (int t = 0; t < Canvas::Width; ++t) {
                EXPECT_FALSE(p.canvas->pixel(edge + 1, t).has_value() ||
                             p.canvas->pixel(t, edge + 1).has_value())
                    << p.name << " at " << t;
            }
        }
    }
}

}  // namespace
}  // namespace rfim
