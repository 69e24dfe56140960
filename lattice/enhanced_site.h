// Which sites carry the enhanced exchange: a site whose exchange constant is not 1.
#pragma once

namespace rfim {

// A drawn lattice gives its enhanced sites the enhancement constant and every other site 1, so
// a given J tells the class; with an enhancement constant of 1 the two classes cannot be told.
inline bool isEnhanced(double J) {
    return J != 1.0;
}

}  // namespace rfim
