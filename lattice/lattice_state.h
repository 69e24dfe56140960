// The whole state of a simulation: eight lattice planes and the scalars the three actions
// share. The window owns one; the batch tool one per realisation.
#pragma once

#include <array>
#include <cstdint>

namespace rfim {

inline constexpr int MaxLatticeSize = 300;

// A fixed 300 x 300 plane of doubles indexed [i, j] from 1, stored by rows of the first index.
class LatticePlane {
public:
    double& operator()(int i, int j) { return v_[index(i, j)]; }
    double operator()(int i, int j) const { return v_[index(i, j)]; }

    static constexpr int index(int i, int j) { return (i - 1) * MaxLatticeSize + (j - 1); }
    double* data() { return v_.data(); }
    const double* data() const { return v_.data(); }

    // Sets the square [1..n, 1..n] to a value, in the traversal order.
    void fill(int n, double value);
    void clear(int n) { fill(n, 0.0); }

private:
    std::array<double, MaxLatticeSize * MaxLatticeSize> v_{};
};

struct LatticeState {
    LatticePlane Spin;
    LatticePlane SpinReturn;
    LatticePlane RandomField;
    LatticePlane ExchangeEnergy;
    LatticePlane ExchangeField;
    LatticePlane ExchangeConst;
    LatticePlane LocalFieldPrev;
    LatticePlane LocalField;

    double InitField = 0.0;
    double AppliedField = 0.0;
    double FieldSD = 0.0;
    double MagMin = 0.0;
    double MagMax = 0.0;
    double MagPrevDown = 0.0;
    double CoerciveDown = 0.0;
    double MagPrevUp = 0.0;
    double CoerciveUp = 0.0;
    // Whether the latest Run recorded a sign change of M on its descending or ascending branch.
    bool CoerciveDownFound = false;
    bool CoerciveUpFound = false;

    std::int32_t LatticeSize = 0;
    std::int32_t EnhancedCount = 0;
    std::int32_t UpCountAtMin = 0;
    std::int32_t DownCountAtMax = 0;
};

}  // namespace rfim
