// Text files read line by line through a fixed buffer, with a bound on the length of a line and
// on the size of the file, so that no input, however long or whatever it holds (a device, a
// file without line ends), takes more memory than its largest allowed line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rfim::cli {

class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LineReader {
public:
    // Raises ReadError when the file cannot be opened or is a folder.
    LineReader(const std::string& path, std::size_t maxLine, std::uint64_t maxBytes);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, without its '\n' and a '\r' before it; false at the end of the file. Raises
    // ReadError naming the line when it is longer than maxLine bytes, the file when it passes
    // maxBytes, and the system's reason when reading fails.
    bool next(std::string& line);
    // The number of the line last returned, from 1.
    int lineNumber() const { return lineNumber_; }
    // A new bound for the lines that follow, once what they can need is known.
    void setMaxLine(std::size_t maxLine) { maxLine_ = maxLine; }
    const std::string& path() const { return path_; }

private:
    bool fill();

    std::string path_;
    std::size_t maxLine_;
    std::uint64_t maxBytes_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bytes_ = 0;
    bool atEnd_ = false;
    int lineNumber_ = 0;
};

// The text as a message shows it: control characters escaped (\0, \r, \n, \t, \xNN), so a
// stray byte of a file is seen and does not garble the terminal.
std::string shownText(std::string_view text);

// The path in single quotes, escaped as shownText escapes.
std::string quotedPath(std::string_view path);

}  // namespace rfim::cli
