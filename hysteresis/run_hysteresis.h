// Run: sweeps the applied field from the initial field down past the minimum field and back
// up, updating the spins at zero temperature, and measures the hysteresis loop.
#pragma once

#include "hysteresis/run_controls.h"
#include "hysteresis/run_types.h"
#include "lattice/lattice_state.h"

namespace rfim {

// Button3Click's action. Raises ActionError; what was written before the error stays.
void RunHysteresis(LatticeState& state, RunControls& form, RunObserver* observer = nullptr);

}  // namespace rfim
