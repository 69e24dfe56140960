// Exchange constants of bonds rather than of sites: on a lattice periodic in both directions each
// site (i, j) owns its bond to the j+1 neighbour and its bond to the i+1 neighbour, wrapping, so
// the n x n sites carry 2 n^2 bonds and both ends of a bond see the same constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rfim {

struct BondConstants {
    int n = 0;
    // Site (i, j) at (i - 1) * n + (j - 1): its bonds to (i, j + 1) and (i + 1, j), wrapping.
    std::vector<double> right;
    std::vector<double> down;
    std::int64_t enhancedBonds = 0;

    std::size_t at(int i, int j) const {
        return static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
               static_cast<std::size_t>(j - 1);
    }
};

}  // namespace rfim
