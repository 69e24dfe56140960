#include "study/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace rfim::cli {

namespace {

[[noreturn]] void cannotRead(const std::string& path, int error) {
    throw ReadError(quotedPath(path) +
                    " cannot be read: " + std::generic_category().message(error));
}

}  // namespace

std::string shownText(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\0':
                shown += "\\0";
                break;
            case '\r':
                shown += "\\r";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\\':
                shown += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    shown += "\\x";
                    shown += Hex[byte >> 4];
                    shown += Hex[byte & 0xF];
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

std::string quotedPath(std::string_view path) {
    std::string quoted(1, '\'');
    quoted += shownText(path);
    quoted += '\'';
    return quoted;
}

LineReader::LineReader(const std::string& path, std::size_t maxLine, std::uint64_t maxBytes)
    : path_(path), maxLine_(maxLine), maxBytes_(maxBytes), buffer_(1 << 16) {
    // Opened without waiting, as a FIFO without a writer would make open wait for ever, and
    // read only when it is a regular file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        cannotRead(path_, errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        cannotRead(path_, error);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        cannotRead(path_, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw ReadError(quotedPath(path_) +
                        " cannot be read: not a regular file (a device, FIFO or socket)");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

LineReader::~LineReader() {
    ::close(fd_);
}

bool LineReader::fill() {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Room for a line of the longest allowed length and its end (an unbounded line's room
    // doubles without end).
    if (end_ == buffer_.size()) {
        const std::size_t room = maxLine_ > SIZE_MAX - 2 ? SIZE_MAX : maxLine_ + 2;
        buffer_.resize(std::min(2 * buffer_.size(), room));
    }
    while (true) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            cannotRead(path_, errno);
        }
        bytes_ += static_cast<std::uint64_t>(got);
        if (bytes_ > maxBytes_) {
            throw ReadError(quotedPath(path_) + " is longer than the " + std::to_string(maxBytes_) +
                            " bytes it can need");
        }
        end_ += static_cast<std::size_t>(got);
        return got > 0;
    }
}

bool LineReader::next(std::string& line) {
    std::size_t scanned = start_;
    while (true) {
        const char* base = buffer_.data();
        const char* found =
            static_cast<const char*>(std::memchr(base + scanned, '\n', end_ - scanned));
        const std::size_t length =
            (found != nullptr ? static_cast<std::size_t>(found - base) : end_) - start_;
        if (length > maxLine_) {
            throw ReadError(quotedPath(path_) + ", line " + std::to_string(lineNumber_ + 1) +
                            ": longer than " + std::to_string(maxLine_) + " bytes");
        }
        if (found != nullptr || atEnd_) {
            if (found == nullptr && length == 0) {
                return false;
            }
            line.assign(base + start_, length);
            start_ += length + (found != nullptr ? 1 : 0);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            ++lineNumber_;
            return true;
        }
        scanned = end_ - start_;
        if (!fill()) {
            atEnd_ = true;
        }
        scanned = start_ + scanned;
    }
}

}  // namespace rfim::cli
