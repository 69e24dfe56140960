// The batch tool rfim-eb: runs the window's actions from the command line and writes the
// loop, the results and the pictures, or an ensemble of realisations, into a folder.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/canvas.h"
#include "platform/picture_frames.h"

namespace rfim::cli {

// What writing the form's pictures takes: the renderer of the loop picture's labels and the
// PNG encoding of a picture over its frame.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    virtual TextRenderer& textRenderer() = 0;
    // The PNG file's bytes; empty if the image cannot be encoded.
    virtual std::string png(const Canvas& canvas, PictureFrame frame) = 0;
};

// Starts the picture writer; called once, before the first Run, and only by a run that writes
// the pictures. Raises std::exception, with the reason, when it cannot start.
using PictureStart = std::function<PictureWriter&()>;

// Returns the exit status: 0 on success, 2 for a bad option, 1 when an action or the
// reading or writing of a file fails.
int runBatchTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const PictureStart& startPictures);

}  // namespace rfim::cli
