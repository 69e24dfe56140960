// Outputs are written beside their destination and moved into place only when the whole work
// has succeeded, so a failed or interrupted run leaves nothing that looks complete. Every write
// is checked up to the close, and a failure names the file where it would have been.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/output_folder.h"

namespace rfim::cli {

class StagedFile;

// A folder filled under a hidden name beside its target and renamed to the target on commit.
// The target must not exist, or be an empty folder on the same file system as its parent, whose
// mode, owner and group the folder then takes; its parent folders are created, and removed
// again when the work does not succeed. The hidden folder is made at once, so a destination that
// cannot be written is refused before any work.
class StagedFolder final : public OutputFolder {
public:
    explicit StagedFolder(const std::string& target);
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    const std::filesystem::path& target() const { return target_; }
    std::filesystem::path stagedPath(std::string_view name) const { return staging_ / name; }
    // Writes the whole file name inside the folder, with the mode the umask leaves.
    void writeFile(std::string_view name, std::string_view bytes) const override;
    // Makes a folder inside it, for outputs grouped under that name.
    void makeFolder(std::string_view name) const override;
    std::unique_ptr<OutputStream> openStream(std::string_view name) const override;
    std::filesystem::path readablePath(std::string_view name) const override {
        return stagedPath(name);
    }
    // gnuplot runs in the script's folder under the hidden name.
    void drawPicture(const std::string& script, std::ostream& warnings) const override;
    // The folder under its hidden name, where a program run before the commit writes.
    const std::filesystem::path& staging() const { return staging_; }
    void commit();

private:
    friend void commitTogether(StagedFolder* folder, StagedFile* file);
    std::filesystem::path target_;
    std::filesystem::path staging_;
    std::vector<std::filesystem::path> madeParents_;
    std::optional<mode_t> keptMode_;  // the mode of the empty folder it replaces
    bool committed_ = false;
};

// A file of a StagedFolder written as it grows, through a buffer, so that what is produced step
// by step need not be held whole; every write and the close checked.
class StagedStream final : public OutputStream {
public:
    StagedStream(const StagedFolder& folder, std::string_view name);
    ~StagedStream();
    StagedStream(const StagedStream&) = delete;
    StagedStream& operator=(const StagedStream&) = delete;

    void append(std::string_view bytes) override;
    // Drops what was written so far: the file starts again empty.
    void restart() override;
    // Writes the rest and closes the file.
    void close() override;

private:
    void flush();
    [[noreturn]] void fail(int error);

    std::filesystem::path shown_;
    std::string buffer_;
    int fd_ = -1;
};

// One file written under a hidden name beside its target and moved into place on commit. Only a
// regular file is replaced, and only with replace set; without it the commit makes the target
// only where nothing lies there yet, so two runs given the same target cannot replace each
// other's file. The hidden file is made at once, so that its destination is checked before any
// work; its parent folders are created, and removed again when the work does not succeed.
class StagedFile {
public:
    StagedFile(const std::string& target, bool replace);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& target() const { return target_; }
    void write(std::string_view text) const;
    void commit();

private:
    friend void commitTogether(StagedFolder* folder, StagedFile* file);
    std::string placeError(int error) const;
    std::filesystem::path target_;
    std::filesystem::path staging_;
    std::vector<std::filesystem::path> madeParents_;
    bool replace_ = false;
    bool committed_ = false;
};

// Commits the folder and the file, where given, both or neither: when the file cannot be moved
// into place, the folder goes back under its hidden name.
void commitTogether(StagedFolder* folder, StagedFile* file);

// Writes the whole of bytes to path, every write and the close checked; the error names shown.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes,
                    const std::filesystem::path& shown);

}  // namespace rfim::cli
