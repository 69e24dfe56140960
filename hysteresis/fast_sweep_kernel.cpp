#include "hysteresis/fast_sweep_kernel.h"

#include <cmath>
#include <memory>

#include "hysteresis/scheduled_sweeps.h"
#include "hysteresis/site_classes.h"
#include "hysteresis/spin_update.h"
#include "lattice/neighbour_sum.h"

namespace rfim {
namespace {

std::unique_ptr<BranchSweeps> startScheduled(LatticeState& state, int n, Branch branch,
                                             std::span<const double> fields, Canvas& image4) {
    if (branch == Branch::Descending) {
        return std::make_unique<ScheduledSweeps<Branch::Descending>>(state, n, fields, image4);
    }
    return std::make_unique<ScheduledSweeps<Branch::Ascending>>(state, n, fields, image4);
}

// InitLocalFields' values by whole planes: the neighbour-sum pass, then the local fields.
// Where a sum or a local field could leave the double range, the site-by-site pass runs
// instead, so that it stops at the same site with the same sites done.
void InitLocalFieldsByPlane(LatticeState& state, int n) {
    const double H = state.AppliedField;
    bool safe = std::fabs(H) <= SafeMagnitude;
    for (int i = 1; i <= n; ++i) {
        const int row = state.Spin.index(i, 1);
        const double* J = state.ExchangeConst.data() + row;
        const double* S = state.Spin.data() + row;
        const double* r = state.RandomField.data() + row;
        for (int j = 0; j < n; ++j) {
            safe &= (std::fabs(J[j]) <= SafeMagnitude) & (std::fabs(S[j]) <= 1.0) &
                    (std::fabs(r[j]) <= SafeMagnitude);
        }
    }
    if (!safe) {
        InitLocalFields(state, n);
        return;
    }
    NeighbourSum(state.ExchangeConst, state.Spin, n, state.ExchangeField, SumForm::Field);
    for (int i = 1; i <= n; ++i) {
        const int row = state.Spin.index(i, 1);
        const double* e = state.ExchangeField.data() + row;
        const double* r = state.RandomField.data() + row;
        double* prev = state.LocalFieldPrev.data() + row;
        double* local = state.LocalField.data() + row;
        for (int j = 0; j < n; ++j) {
            const double f = localField(e[j], r[j], H);
            prev[j] = f;
            local[j] = f;
        }
    }
}

}  // namespace

const SweepKernel FastSweepKernel{&InitLocalFieldsByPlane, &SweepSites<Branch::Descending>,
                                  &SweepSites<Branch::Ascending>, &startScheduled};

}  // namespace rfim
