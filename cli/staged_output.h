// Outputs are written beside their destination and moved into place only when the whole work
// has succeeded, so a failed or interrupted run leaves nothing that looks complete.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rfim::cli {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A folder filled under a temporary name and renamed to its target on commit. The target must
// not exist, or be an empty folder; its parent folders are created.
class StagedFolder {
public:
    explicit StagedFolder(const std::string& target);
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    std::filesystem::path path(std::string_view name) const { return staging_ / name; }
    void writeText(std::string_view name, std::string_view text) const;
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

// One file written under a temporary name beside its target and renamed over it on commit.
class StagedFile {
public:
    StagedFile(const std::string& target, std::string_view text);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

void writeTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace rfim::cli
