// The disorder of a lattice as a CSV file: header "i,j,J,h", one row per site in the order
// i outer, j inner, with the exchange constant and the random field written exactly.
#pragma once

#include <stdexcept>
#include <string>

#include "disorder/install_disorder.h"
#include "lattice/lattice_state.h"

namespace rfim::cli {

// The largest lattice the batch tool runs; the bounds of a disorder file follow from it.
inline constexpr int LargestLattice = MaxBatchLatticeSize;

class DisorderFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises DisorderFileError naming the file and the line at fault, or the system's reason when
// the file cannot be read. A UTF-8 byte order mark before the header is passed over; a line or
// a file longer than the largest lattice can need is refused at the line that passes the bound.
DisorderData readDisorderFile(const std::string& path);
DisorderData parseDisorderText(const std::string& text, const std::string& source);

std::string disorderText(const LatticeState& state, int n);

}  // namespace rfim::cli
