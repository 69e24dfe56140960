#include "hysteresis/branch_sweeps.h"

#include "hysteresis/sweep_kernel.h"
#include "lattice/enhanced_site.h"

namespace rfim {

PlaneSpinSums scanSpinSums(const LatticePlane& spins, const LatticePlane& J, int n) {
    PlaneSpinSums s;
    for (int i = 1; i <= n; ++i) {
        const double* row = spins.data() + spins.index(i, 1);
        const double* jRow = J.data() + J.index(i, 1);
        for (int j = 0; j < n; ++j) {
            s.all += row[j];
            if (isEnhanced(jRow[j])) {
                s.kinds.enhanced += row[j];
                ++s.kinds.enhancedSites;
            } else {
                s.kinds.normal += row[j];
                ++s.kinds.normalSites;
            }
        }
    }
    return s;
}

double scanSpinSum(const LatticePlane& spins, int n) {
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double* row = spins.data() + spins.index(i, 1);
        for (int j = 0; j < n; ++j) {
            sum += row[j];
        }
    }
    return sum;
}

namespace {

LatticePlane& branchPlane(LatticeState& s, Branch b) {
    return b == Branch::Descending ? s.Spin : s.SpinReturn;
}

// A kernel's own sweeps, every visit evaluated, the sums scanned when asked.
class PerVisitSweeps final : public BranchSweeps {
public:
    PerVisitSweeps(const SweepKernel& kernel, LatticeState& state, int n, Branch branch,
                   Canvas& image4)
        : sweep_(branch == Branch::Descending ? kernel.sweepDescending : kernel.sweepAscending),
          state_(state),
          spins_(branchPlane(state, branch)),
          n_(n),
          image4_(image4) {}

    int sweep(int) override { return sweep_(state_, n_, image4_); }
    double spinSum() const override { return scanSpinSum(spins_, n_); }
    StepSpinSums spinSumsByKind() const override {
        return scanSpinSums(spins_, state_.ExchangeConst, n_).kinds;
    }
    void settle() override {}

private:
    int (*sweep_)(LatticeState&, int, Canvas&);
    LatticeState& state_;
    const LatticePlane& spins_;
    int n_;
    Canvas& image4_;
};

}  // namespace

std::unique_ptr<BranchSweeps> startBranch(const SweepKernel& kernel, LatticeState& state, int n,
                                          Branch branch, std::span<const double> fields,
                                          Canvas& image4) {
    if (kernel.startBranch != nullptr) {
        return kernel.startBranch(state, n, branch, fields, image4);
    }
    return std::make_unique<PerVisitSweeps>(kernel, state, n, branch, image4);
}

}  // namespace rfim
