// The batch tool rfim-eb: runs the window's actions from the command line and writes the
// loop, the results and the pictures, or an ensemble of realisations, into a folder.
#pragma once

#include <ostream>

namespace rfim::cli {

// Returns the exit status: 0 on success, 2 for a bad option, 1 when an action or the
// reading or writing of a file fails.
int runBatchTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rfim::cli
