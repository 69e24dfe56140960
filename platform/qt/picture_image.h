// A picture as the window shows it, over its framed shape, as a QImage.
#pragma once

#include <QImage>

#include "platform/canvas.h"
#include "platform/picture_frames.h"

namespace rfim {

QImage pictureImage(const Canvas& canvas, PictureFrame frame);

}  // namespace rfim
