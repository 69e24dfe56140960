// The field sweep of Run: the history of its cycles (one for a Run; hysteresis/field_history.h),
// each cycle's descending branch on Spin, the turn into SpinReturn, its ascending branch and its
// loop measurements and outputs, and the reset of both spin planes after the last cycle.
#pragma once

#include "hysteresis/field_history.h"
#include "hysteresis/run_controls.h"
#include "hysteresis/run_types.h"
#include "hysteresis/sweep_kernel.h"
#include "hysteresis/sweep_parameters.h"
#include "lattice/lattice_state.h"

namespace rfim {

inline constexpr const char* ZeroFieldStepMessage =
    "The field step is 0: the initial and minimum fields are too close to 0 for the sweep to move";

// Runs both branches of each of the cycles from AppliedField = InitField with the local fields
// already evaluated, without a reset between cycles; each cycle is measured as a Run measures its
// loop, the form showing the last cycle's outputs (an observer reads each cycle's at the end of
// its ascending segment). Refuses a field step of 0 before the first step.
void runFieldSweep(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                   const SweepParameters& p, const LoopPlot& plot, RunObserver* observer,
                   int cycles = 1);

}  // namespace rfim
