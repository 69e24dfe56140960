#include "platform/qt/picture_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace rfim {

namespace {

// The system's reason for a failed write of path, or nothing when all of bytes went out.
int writeAll(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int reason = errno;
            ::close(fd);
            return reason;
        }
        done += static_cast<std::size_t>(written);
    }
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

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
    const int reason = bytes.empty() ? EINVAL : writeAll(path, bytes);
    if (reason == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = "cannot write '" + path + "': " + std::generic_category().message(reason);
    }
    return false;
}

}  // namespace rfim
