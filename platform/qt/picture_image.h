// A picture as the window shows it, over its framed shape, as a QImage or a PNG file.
#pragma once

#include <QImage>
#include <string>

#include "platform/canvas.h"
#include "platform/picture_frames.h"

namespace rfim {

QImage pictureImage(const Canvas& canvas, PictureFrame frame);

// Returns false and sets error when the file cannot be written.
bool writePicturePng(const Canvas& canvas, PictureFrame frame, const std::string& path,
                     std::string* error);

}  // namespace rfim
