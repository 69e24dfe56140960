// The cell maps of the disorder and the surface ratio shown beside them, painted cell by cell
// as lattice/cell_map.h lays them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lattice/cell_map.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/colors.h"
#include "platform/extended.h"

namespace rfim {

// The exchange-constant map: black for an enhanced site, white for one with J = 1.
void paintExchangeConstCell(Canvas& image, int i, int j, bool enhanced);

// The enhanced sites over the n x n sites: the surface ratio, and its text with the decimal
// separator given; 0 over 0 raises.
Extended surfaceRatio(std::int32_t enhancedCount, std::int32_t n);
std::string surfaceRatioText(std::int32_t enhancedCount, std::int32_t n,
                             std::string_view separator = ".");

// ExchangeEnergy from the energy form of NeighbourSum on a new lattice, every spin +1, and its
// map: black where the stored value exceeds 4. On an overflow the map stops at the first site
// whose sum did not fit, and the error is raised.
void ExchangeEnergyPass(LatticeState& state, int n, Canvas& image);

// The colour class of a field x for a standard deviation s; none for a field on one of the
// strict bounds -3s, -2s, -s, 0, s, 2s, 3s.
std::optional<Color> FieldClassColor(Extended x, Extended s);

// Paints the cell of a field that has a colour class; one on a bound keeps what was there.
void paintRandomFieldCell(Canvas& image, int i, int j, Extended x, Extended s);

// The random-field map of the shown sites of an n x n lattice, classed with s.
void paintRandomFieldMap(const LatticeState& state, int n, Extended s, Canvas& image);

}  // namespace rfim
