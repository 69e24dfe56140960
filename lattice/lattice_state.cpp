#include "lattice/lattice_state.h"

#include <cassert>

namespace rfim {

void LatticePlane::fill(int n, double value) {
    assert(n <= MaxLatticeSize);
    for (int i = 1; i <= n; ++i) {
        double* row = &v_[index(i, 1)];
        for (int j = 0; j < n; ++j) {
            row[j] = value;
        }
    }
}

}  // namespace rfim
