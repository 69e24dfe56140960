// Memory kept back for the unwinding after an allocation fails. The JSON library frees a large
// array or object through a list it allocates, inside a destructor that may not throw: without
// memory to spare, a value dropped while an allocation failure unwinds would end the process.
// The first allocation that fails gives the reserve back and fails as usual, so that the
// destructors on the way to the handler find the memory they need.
#pragma once

#include <cstddef>

namespace rfim::cli {

// Keeps at least bytes of address space back (untouched, so it costs no resident memory) until
// an allocation fails; installs the handler that gives it back. Raises std::bad_alloc when the
// reserve cannot be had, before the values it is kept for are made.
void keepForUnwinding(std::size_t bytes);

// What the JSON values of a record of `steps` field steps need to be freed: a list entry for
// each of their values, at most five per step, and a margin.
std::size_t unwindingBytesForSteps(std::size_t steps);

}  // namespace rfim::cli
