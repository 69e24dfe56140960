// The spin dynamics of Run: zero temperature, sequential, one site at a time. A spin flips
// when its site's local field changed sign between the site's two latest evaluations.
#pragma once

#include <cmath>
#include <limits>

#include "hysteresis/run_types.h"
#include "hysteresis/sweep_kernel.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/extended.h"

namespace rfim {

// Raises "Floating point overflow", or the invalid-operation error for a NaN local field f.
[[noreturn, gnu::noinline]] void refuseLocalField(double f);

// A site's local field: (exchange + random) + applied in extended precision, rounded once;
// refused where it leaves the double range.
inline double localField(double exchange, double random, double applied) {
    const double f = static_cast<double>((Extended(exchange) + random) + applied);
    if (!(std::fabs(f) <= std::numeric_limits<double>::max())) [[unlikely]] {
        refuseLocalField(f);
    }
    return f;
}

// The exchange field of every site over Spin and both local-field planes at AppliedField.
void InitLocalFields(LatticeState& state, int n);

// One sweep of the n x n sites at AppliedField on the branch's plane (Spin descending,
// SpinReturn ascending); the ascending sweep paints the spin map on image4. ExchangeField is
// kept current site by site, equal to a full neighbour-sum pass after every visit. Returns the
// number of flips; raises "Floating point overflow" when a local field leaves the double range.
template <Branch B>
int SweepSites(LatticeState& state, int n, Canvas& image4);

extern template int SweepSites<Branch::Descending>(LatticeState&, int, Canvas&);
extern template int SweepSites<Branch::Ascending>(LatticeState&, int, Canvas&);

// Visits every site at every step, keeping ExchangeField current flip by flip.
extern const SweepKernel IncrementalSweepKernel;

}  // namespace rfim
