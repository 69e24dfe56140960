/*
 * Fills one right and one down constant per site of an n x n lattice, counting the enhanced ones;
 * a negative n is taken as 0, which draws nothing.
 */
#include "disorder/bond_draws.h"

namespace rfim {

BondConstants DrawBondConstants(UniformGenerator& generator, int n, double level,
                                double enhancement) {
    BondConstants bonds;
    bonds.n = n < 0 ? 0 : n;
    const std::size_t sites = static_cast<std::size_t>(bonds.n) * static_cast<std::size_t>(bonds.n);
    bonds.right.resize(sites);
    bonds.down.resize(sites);
    auto draw = [&](double& J) {
        // A draw at or above the level keeps the constant 1.
        if (generator.next() >= level) {
            J = 1.0;
        } else {
            J = enhancement;
            ++bonds.enhancedBonds;
        }
    };
    for (std::size_t k = 0; k < sites; ++k) {
        draw(bonds.right[k]);
        draw(bonds.down[k]);
    }
    return bonds;
}

}  // namespace rfim
