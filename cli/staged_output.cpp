#include "cli/staged_output.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

namespace rfim::cli {

namespace fs = std::filesystem;

namespace {

fs::path normalTarget(const std::string& target) {
    fs::path p = fs::path(target).lexically_normal();
    if (!p.has_filename()) {
        p = p.parent_path();
    }
    return p;
}

fs::path parentOf(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::vector<char> templateBeside(const fs::path& target) {
    std::string hidden(1, '.');
    hidden += target.filename().string();
    hidden += ".tmp-XXXXXX";
    const std::string name = (parentOf(target) / hidden).string();
    return std::vector<char>(name.c_str(), name.c_str() + name.size() + 1);
}

std::string quoted(const fs::path& p) {
    std::string text(1, '\'');
    text += p.string();
    text += '\'';
    return text;
}

}  // namespace

void writeTextFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        throw OutputError(quoted(path) + " cannot be written");
    }
}

StagedFolder::StagedFolder(const std::string& target) : target_(normalTarget(target)) {
    std::error_code ec;
    if (fs::exists(target_, ec) && !(fs::is_directory(target_, ec) && fs::is_empty(target_, ec))) {
        throw OutputError(quoted(target_) + " already exists and is not an empty folder");
    }
    fs::create_directories(parentOf(target_), ec);
    std::vector<char> name = templateBeside(target_);
    if (mkdtemp(name.data()) == nullptr) {
        throw OutputError("a folder beside " + quoted(target_) + " cannot be created");
    }
    staging_ = name.data();
    fs::permissions(staging_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
}

StagedFolder::~StagedFolder() {
    if (!committed_) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
    }
}

void StagedFolder::writeText(std::string_view name, std::string_view text) const {
    writeTextFile(path(name), text);
}

void StagedFolder::commit() {
    std::error_code ec;
    fs::rename(staging_, target_, ec);
    if (ec) {
        throw OutputError(quoted(target_) + " cannot be created: " + ec.message());
    }
    committed_ = true;
}

StagedFile::StagedFile(const std::string& target, std::string_view text)
    : target_(normalTarget(target)) {
    std::error_code ec;
    fs::create_directories(parentOf(target_), ec);
    std::vector<char> name = templateBeside(target_);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw OutputError("a file beside " + quoted(target_) + " cannot be created");
    }
    fchmod(fd, 0644);
    close(fd);
    staging_ = name.data();
    try {
        writeTextFile(staging_, text);
    } catch (...) {
        std::error_code ec;
        fs::remove(staging_, ec);
        throw;
    }
}

StagedFile::~StagedFile() {
    if (!committed_) {
        std::error_code ec;
        fs::remove(staging_, ec);
    }
}

void StagedFile::commit() {
    std::error_code ec;
    fs::rename(staging_, target_, ec);
    if (ec) {
        throw OutputError(quoted(target_) + " cannot be written: " + ec.message());
    }
    committed_ = true;
}

}  // namespace rfim::cli
