/*
 * Writes a whole file through open, write and close, turning the first failing step into its errno
 * value so that a short write or a failed close is reported, not silently accepted.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rfim {

int writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            // An interrupted call wrote nothing and is repeated.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A short write advances by what was written; the loop writes the rest.
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

int writeFileChecked(const std::string& path, std::string_view bytes) {
    // The mode is reduced by the process's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    if (const int reason = writeAll(fd, bytes); reason != 0) {
        ::close(fd);
        // The write's error is returned, not the close's.
        return reason;
    }
    // A file system may report a full disk or a lost connection only here.
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace rfim
