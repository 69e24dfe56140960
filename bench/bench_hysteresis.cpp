// Speed of Run: the sweep kernel per site visit, whole default Runs, and the fast kernel
// against the literal one that recomputes the whole exchange field after every visit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "form/form_texts.h"
#include "form/memory_form.h"
#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/forc.h"
#include "hysteresis/run_hysteresis.h"
#include "hysteresis/spin_update.h"
#include "hysteresis/sweep_kernel.h"
#include "reference/literal_sweep.h"

namespace rfim {
namespace {

constexpr std::uint64_t Seed = 20240601;

// The default form on n x n sites with the default disorder (dilution 0.04, enhancement 10,
// standard deviation 2) drawn on a fixed seed: the window's up to 300 sites a side, beyond
// that the batch tool's, with planes sized to the lattice.
std::unique_ptr<MemoryForm> defaultForm(int n) {
    const FormTexts texts{.Edit5 = std::to_string(n)};
    auto form = n <= MaxLatticeSize ? std::make_unique<MemoryForm>(texts)
                                    : std::make_unique<MemoryForm>(texts, MaxBatchLatticeSize,
                                                                   PlaneSizing::ToLattice);
    form->generator.setFixedSeed(Seed);
    form->pressButton1();
    form->pressButton2();
    return form;
}

constexpr int StepsPerBranch = 151;
constexpr double DefaultFieldStep = 0.04;

// Sweeps of one branch of the default Run, one per iteration, the field stepping as in a Run;
// the branch starts over from its first field every 151 sweeps.
template <Branch B>
void BM_SweepSites(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    auto form = defaultForm(n);
    LatticeState& state = form->state;
    auto image4 = std::make_unique<Canvas>();
    auto restart = [&] {
        state.Spin.fill(n, 1.0);
        state.AppliedField = 3.0;
        InitLocalFields(state, n);
        if (B == Branch::Ascending) {
            for (int k = 0; k < StepsPerBranch; ++k) {
                SweepSites<Branch::Descending>(state, n, *image4);
                state.AppliedField -= DefaultFieldStep;
            }
            state.SpinReturn = state.Spin;
            state.AppliedField = -3.0;
        }
    };
    restart();
    int step = 0;
    std::int64_t flips = 0;
    for (auto _ : st) {
        flips += SweepSites<B>(state, n, *image4);
        benchmark::DoNotOptimize(flips);
        state.AppliedField += B == Branch::Descending ? -DefaultFieldStep : DefaultFieldStep;
        if (++step == StepsPerBranch) {
            st.PauseTiming();
            restart();
            step = 0;
            st.ResumeTiming();
        }
    }
    st.SetItemsProcessed(st.iterations() * n * n);
    st.counters["flips/sweep"] =
        benchmark::Counter(static_cast<double>(flips) / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_SweepSites<Branch::Descending>)->Arg(50)->Arg(300);
BENCHMARK(BM_SweepSites<Branch::Ascending>)->Arg(50)->Arg(300);

// One Run on the form's disorder, drawn on pictures of its own so that no loop accumulates.
double runOnce(const SweepKernel& kernel, LatticeState& state, int n) {
    auto form = std::make_unique<MemoryForm>(FormTexts{.Edit5 = std::to_string(n)});
    const auto start = std::chrono::steady_clock::now();
    RunHysteresisWith(kernel, state, form->run, nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A whole Run with the default inputs: frame, 2 x 151 sweeps, map, outputs.
void BM_Run(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    auto form = defaultForm(n);
    for (auto _ : st) {
        form->pressButton3();
    }
    st.SetItemsProcessed(st.iterations() * 2 * StepsPerBranch * n * n);
}
BENCHMARK(BM_Run)->Arg(50)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
// The batch tool's largest lattice: one Run of about 17 million sites.
BENCHMARK(BM_Run)->Arg(MaxBatchLatticeSize)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same default Run with the incremental kernel visiting every site at every step, a full
// magnetisation scan per step and the spin map painted at every visit: the baseline of BM_Run.
void BM_RunIncremental(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    auto form = defaultForm(n);
    for (auto _ : st) {
        RunHysteresisWith(IncrementalSweepKernel, form->state, form->run, nullptr);
    }
    st.SetItemsProcessed(st.iterations() * 2 * StepsPerBranch * n * n);
}
BENCHMARK(BM_RunIncremental)->Arg(50)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same default Run with the literal kernel (a full neighbour-sum pass after every visit);
// "speedup" is its time over the best of five runs with the fast kernel on the same disorder.
void BM_RunLiteral(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    auto form = defaultForm(n);
    LatticeState& state = form->state;
    double literalSeconds = 0;
    for (auto _ : st) {
        literalSeconds += runOnce(literal::Kernel, state, n);
    }
    literalSeconds /= static_cast<double>(st.iterations());
    double fastSeconds = runOnce(FastSweepKernel, state, n);
    for (int k = 0; k < 4; ++k) {
        fastSeconds = std::min(fastSeconds, runOnce(FastSweepKernel, state, n));
    }
    st.SetItemsProcessed(st.iterations() * 2 * StepsPerBranch * n * n);
    st.counters["fast_ms"] = benchmark::Counter(fastSeconds * 1e3);
    st.counters["speedup"] = benchmark::Counter(literalSeconds / fastSeconds);
}
BENCHMARK(BM_RunLiteral)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

// One realisation's 40 first-order reversal curves on N = 100 (h_init 3, grid step 0.05, reversal
// fields 2.85 down to -3 every 0.15) with one shared descent; "separate_ms" is the best of three
// sets made of 40 separate descents and ascents, and "ratio" that time over the shared set's, both
// in processor time, which other work on the machine disturbs less than the wall clock.
double forcSet(LatticeState& state, int n, const std::vector<int>& reversals, ForcDescent how) {
    auto canvas = std::make_unique<Canvas>();
    const std::clock_t start = std::clock();
    benchmark::DoNotOptimize(runForcs(FastSweepKernel, state, n, 3, 0.05, reversals, *canvas, how));
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void BM_Forc(benchmark::State& st) {
    constexpr int n = 100;
    // Planes sized to the lattice, as the batch tool sizes them, for both ways of making the set.
    auto form = std::make_unique<MemoryForm>(FormTexts{.Edit5 = std::to_string(n)},
                                             MaxBatchLatticeSize, PlaneSizing::ToLattice);
    form->generator.setFixedSeed(Seed);
    form->pressButton1();
    form->pressButton2();
    std::vector<int> reversals;
    for (int k = 1; k <= 40; ++k) {
        reversals.push_back(3 * k);
    }
    double sharedSeconds = 0;
    for (auto _ : st) {
        sharedSeconds += forcSet(form->state, n, reversals, ForcDescent::Shared);
    }
    sharedSeconds /= static_cast<double>(st.iterations());
    double separateSeconds = forcSet(form->state, n, reversals, ForcDescent::PerCurve);
    for (int k = 0; k < 2; ++k) {
        separateSeconds =
            std::min(separateSeconds, forcSet(form->state, n, reversals, ForcDescent::PerCurve));
    }
    st.counters["separate_ms"] = benchmark::Counter(separateSeconds * 1e3);
    st.counters["ratio"] = benchmark::Counter(separateSeconds / sharedSeconds);
}
BENCHMARK(BM_Forc)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rfim
