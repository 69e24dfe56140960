// The sum of J times S over the nearest neighbours of every site. The lattice is open on three
// sides and column N repeats column 1: a site of column N takes the value of (i, 1).
#pragma once

#include "lattice/lattice_state.h"
#include "platform/extended.h"

namespace rfim {

enum class SumForm {
    Field,   // sum of J(n) S(n)
    Energy,  // the same terms, each times the site's own spin
    Bonds,   // sum of J(n) alone: either form where every spin is +1, bit for bit (S unread)
};

// Overwrites out over the square [1..n, 1..n]. Terms are added in extended precision and
// rounded once when stored. A one-site lattice has no neighbours: its sum is 0.
void NeighbourSum(const LatticePlane& J, const LatticePlane& S, int n, LatticePlane& out,
                  SumForm form);

// The field-form value that NeighbourSum would store at (i, j); for a site of column N the
// value of (i, 1).
inline double NeighbourFieldAt(const LatticePlane& J, const LatticePlane& S, int n, int i, int j) {
    if (n == 1) {
        return 0.0;
    }
    if (j == n) {
        j = 1;
    }
    auto term = [&](int a, int b) -> Extended {
        return static_cast<Extended>(J(a, b)) * static_cast<Extended>(S(a, b));
    };
    Extended sum;
    if (i == 1 && j == 1) {
        sum = term(1, 2) + term(2, 1);
    } else if (i == n && j == 1) {
        sum = term(n, 2) + term(n - 1, 1);
    } else if (i == 1) {
        sum = (term(1, j + 1) + term(2, j)) + term(1, j - 1);
    } else if (i == n) {
        sum = (term(n, j - 1) + term(n - 1, j)) + term(n, j + 1);
    } else if (j == 1) {
        sum = (term(i, 2) + term(i + 1, 1)) + term(i - 1, 1);
    } else {
        sum = ((term(i, j - 1) + term(i, j + 1)) + term(i - 1, j)) + term(i + 1, j);
    }
    return static_cast<double>(sum);
}

}  // namespace rfim
