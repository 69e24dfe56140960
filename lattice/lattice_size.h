// The lattice size typed into the form must fit the planes.
#pragma once

#include <cstdint>
#include <string_view>

namespace rfim {

// Raises "'<text>' is not a valid lattice size: it must lie between 1 and 300" unless
// 1 <= n <= MaxLatticeSize; text is the field's text that gave n.
void checkLatticeSize(std::int32_t n, std::string_view text);

}  // namespace rfim
