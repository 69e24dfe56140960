// A picture as the window shows it, over its framed shape, as a PNG file.
#pragma once

#include <string>

#include "platform/canvas.h"
#include "platform/picture_frames.h"

namespace rfim {

// The PNG file's bytes; empty if the image cannot be encoded.
std::string picturePng(const Canvas& canvas, PictureFrame frame);

// Returns false and sets error, with the system's reason, when the file cannot be written in
// full: every write and the close are checked, so a full disk is not taken for success.
bool writePicturePng(const Canvas& canvas, PictureFrame frame, const std::string& path,
                     std::string* error);

}  // namespace rfim
