// The batch tool rfim-eb: runs the window's actions from the command line and writes the
// loop, the results and the pictures, or an ensemble of realisations, into a folder.
#pragma once

#include <functional>
#include <ostream>

#include "platform/canvas.h"

namespace rfim::cli {

// Starts what drawing the form's pictures needs and gives the renderer of the loop picture's
// labels; called once, before the first Run, and only by a run that writes those pictures.
using PictureStart = std::function<TextRenderer*()>;

// Returns the exit status: 0 on success, 2 for a bad option, 1 when an action or the
// reading or writing of a file fails.
int runBatchTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const PictureStart& startPictures);

}  // namespace rfim::cli
