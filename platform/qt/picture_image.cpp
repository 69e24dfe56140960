#include "platform/qt/picture_image.h"

#include <cstring>
#include <vector>

namespace rfim {

QImage pictureImage(const Canvas& canvas, PictureFrame frame) {
    const std::vector<std::uint32_t> pixels = composeOverShape(canvas, frame.brush, frame.pen);
    QImage image(Canvas::Width, Canvas::Height, QImage::Format_RGB32);
    for (int y = 0; y < Canvas::Height; ++y) {
        std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * Canvas::Width,
                    Canvas::Width * sizeof(std::uint32_t));
    }
    return image;
}

}  // namespace rfim
