#include "platform/qt/picture_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/file_write.h"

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

std::string picturePng(const Canvas& canvas, PictureFrame frame) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(pictureImage(canvas, frame))) {
        return {};
    }
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool writePicturePng(const Canvas& canvas, PictureFrame frame, const std::string& path,
                     std::string* error) {
    const std::string bytes = picturePng(canvas, frame);
    const int reason = bytes.empty() ? EINVAL : writeFileChecked(path, bytes);
    if (reason == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = "cannot write '" + path + "': " + std::generic_category().message(reason);
    }
    return false;
}

}  // namespace rfim
