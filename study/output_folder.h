// Where a study writes its files: a folder the front end supplies (the batch tool's is filled
// under a hidden name and moved into place when the whole work has succeeded). The study names
// its files relative to the folder and never touches the file system around it.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rfim::cli {

// A file that cannot be written; the message names it.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's reason for an error number, as strerror gives it.
std::string systemReason(int error);

// A file of an output folder written as it grows, so that what is produced step by step need
// not be held whole.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void append(std::string_view bytes) = 0;
    // Drops what was written so far: the file starts again empty.
    virtual void restart() = 0;
    // Writes the rest and closes the file.
    virtual void close() = 0;
};

class OutputFolder {
public:
    virtual ~OutputFolder() = default;

    // Writes the whole file name inside the folder.
    virtual void writeFile(std::string_view name, std::string_view bytes) const = 0;
    void writeText(std::string_view name, std::string_view text) const { writeFile(name, text); }
    // Makes a folder inside it, for outputs grouped under that name.
    virtual void makeFolder(std::string_view name) const = 0;
    // A file written as it grows.
    virtual std::unique_ptr<OutputStream> openStream(std::string_view name) const = 0;
    // Where a file written (and closed) so far can be read back.
    virtual std::filesystem::path readablePath(std::string_view name) const = 0;
    // Draws the pictures of the gnuplot script name (relative to the folder) beside it. What keeps
    // a picture from being drawn is a warning on warnings; a picture that cannot be written is an
    // OutputError.
    virtual void drawPicture(const std::string& script, std::ostream& warnings) const = 0;
};

}  // namespace rfim::cli
