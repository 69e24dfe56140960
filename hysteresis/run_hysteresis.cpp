/*
 * Runs a hysteresis loop: reads the sweep parameters from the state and form, draws the loop's
 * frame on Image5, sets up the kernel's local fields for the run size, then sweeps the field for
 * the given number of cycles.
 */
#include "hysteresis/run_hysteresis.h"

#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/field_sweep.h"
#include "hysteresis/sweep_kernel.h"
#include "hysteresis/sweep_parameters.h"

namespace rfim {

void RunCyclesWith(const SweepKernel& kernel, LatticeState& state, RunControls& form, int cycles,
                   RunObserver* observer) {
    const SweepParameters p = readSweepParameters(state, form);
    const LoopPlot plot = drawLoopFrame(form.Image5, p);
    kernel.initLocalFields(state, p.RunSize);
    runFieldSweep(kernel, state, form, p, plot, observer, cycles);
}

void RunHysteresisWith(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                       RunObserver* observer) {
    // A Run is one cycle: one descending and one ascending branch.
    RunCyclesWith(kernel, state, form, 1, observer);
}

void RunHysteresis(LatticeState& state, RunControls& form, RunObserver* observer) {
    RunHysteresisWith(FastSweepKernel, state, form, observer);
}

}  // namespace rfim
