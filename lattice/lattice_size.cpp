#include "lattice/lattice_size.h"

#include <string>

#include "lattice/lattice_state.h"
#include "platform/action_error.h"

namespace rfim {

void checkLatticeSize(std::int32_t n, std::string_view text) {
    if (n < 1 || n > MaxLatticeSize) {
        throw ActionError("'" + std::string(text) + "' is not a valid lattice size: it must lie " +
                          "between 1 and " + std::to_string(MaxLatticeSize));
    }
}

}  // namespace rfim
