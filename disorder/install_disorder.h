// Install a given disorder: exchange constants and random fields read from elsewhere instead
// of drawn, left as Run LEE Constants and Run QRF Fields leave theirs, maps and ratio included.
#pragma once

#include <vector>

#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "lattice/lattice_state.h"

namespace rfim {

// The disorder of an n x n lattice, site by site with i outer and j inner.
struct DisorderData {
    int n = 0;
    std::vector<double> J;  // n * n exchange constants
    std::vector<double> h;  // n * n random fields
};

// A site counts as enhanced when its J is not 1; Edit2's text is the standard deviation that
// classes the random-field map. Texts are read and written with the controls' separators. Raises
// ActionError for a size outside 1..state.largestSize() or an overflow of the exchange energy;
// what was written before the error stays.
void InstallDisorder(LatticeState& state, const DisorderData& disorder, LeeControls& lee,
                     QrfControls& qrf);

}  // namespace rfim
