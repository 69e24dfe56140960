#include "lattice/lattice_size.h"

#include <string>

#include "platform/action_error.h"

namespace rfim {

void checkLatticeSize(std::int32_t n, std::string_view text, std::int32_t largest) {
    if (n < 1 || n > largest) {
        throw ActionError("'" + std::string(text) + "' is not a valid lattice size: it must lie " +
                          "between 1 and " + std::to_string(largest));
    }
}

void admitLatticeSize(LatticeState& state, std::int32_t n, std::string_view text) {
    checkLatticeSize(n, text, state.largestSize());
    state.holdLattice(n);
}

}  // namespace rfim
