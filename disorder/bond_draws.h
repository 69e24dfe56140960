// The bond constants of a lattice with bond coupling, drawn on the sequence that made its site
// constants and random fields, so a seed keeps its random fields under either coupling.
#pragma once

#include "lattice/bond_constants.h"
#include "platform/uniform_generator.h"

namespace rfim {

// 2 n^2 uniform draws from the generator as it stands, in the traversal order, the bond to the
// j+1 neighbour before the bond to the i+1 neighbour at each site. A bond whose draw falls below
// the dilution level carries the enhancement constant, the others 1, as a site's draw decides.
BondConstants DrawBondConstants(UniformGenerator& generator, int n, double level,
                                double enhancement);

}  // namespace rfim
