#include "cli/staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "cli/gnuplot_plot.h"
#include "cli/interrupt_cleanup.h"
#include "platform/file_write.h"

namespace rfim::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view StagingSuffix = ".tmp-XXXXXX";

// Empties the folder open as fd, folders inside it first, without allocating: the last resort of
// a destructor when the memory has run out.
void emptyFolder(int fd) {
    alignas(8) char entries[4096];
    bool removed = true;
    while (removed) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::getdents64(fd, entries, sizeof entries)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                    continue;
                }
                if (::unlinkat(fd, name, 0) != 0) {
                    const int inner =
                        ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (inner >= 0) {
                        emptyFolder(inner);
                        ::close(inner);
                    }
                    ::unlinkat(fd, name, AT_REMOVEDIR);
                }
                removed = true;
            }
        }
    }
}

void removeFolderWithoutAllocating(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        emptyFolder(fd);
        ::close(fd);
    }
    ::rmdir(path.c_str());
}

fs::path parentOf(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The target with its "." components and a trailing slash dropped. A ".." is resolved as the
// system resolves it, after the symbolic links before it ("link/../x" lies beside the folder
// link points to), not by dropping the name before it.
fs::path normalTarget(const std::string& target) {
    fs::path p = fs::path(target).lexically_normal();
    if (!p.has_filename()) {
        p = p.parent_path();
    }
    fs::path given(target);
    if (!given.has_filename()) {
        given = given.parent_path();
    }
    const bool climbs =
        std::any_of(given.begin(), given.end(), [](const fs::path& part) { return part == ".."; });
    const fs::path name = given.filename();
    if (climbs && !name.empty() && name != "." && name != "..") {
        std::error_code ec;
        const fs::path parent = fs::weakly_canonical(parentOf(given), ec);
        if (!ec) {
            return parent / name;
        }
    }
    return p;
}

std::string quoted(const fs::path& p) {
    std::string text(1, '\'');
    text += p.string();
    text += '\'';
    return text;
}

[[noreturn]] void refuse(const fs::path& target, const std::string& why) {
    throw OutputError(quoted(target) + ' ' + why);
}

// A hidden name beside the target, "." NAME ".tmp-XXXXXX", with NAME cut short where the whole
// would pass the longest name a folder entry can have.
std::vector<char> templateBeside(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::size_t room = NAME_MAX - 1 - StagingSuffix.size();
    std::string hidden(1, '.');
    hidden += name.substr(0, room);
    hidden += StagingSuffix;
    const std::string path = (parentOf(target) / hidden).string();
    return std::vector<char>(path.c_str(), path.c_str() + path.size() + 1);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// What lies at the target now: nothing (false), or its status; refuses what cannot be replaced.
bool inspectTarget(const fs::path& target, struct stat& st) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        refuse(target, "does not name a new folder or file");
    }
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        refuse(target, "cannot be created: " + systemReason(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        refuse(target, "is a symbolic link; give the folder or file itself");
    }
    return true;
}

// Under the staging lock: makes the missing parent folders of target, outermost first, and
// gives those made, which a run that fails or is interrupted removes again.
std::vector<fs::path> makeParents(const fs::path& target) {
    std::vector<fs::path> missing;
    struct stat st {};
    for (fs::path p = parentOf(target); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) {
            break;
        }
        missing.push_back(p);
    }
    std::vector<fs::path> made;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) {
            break;  // making the staged path then fails with the system's reason
        }
        made.push_back(*it);
        addMadeFolder(*it);
    }
    return made;
}

// Under the staging lock: removes the folders makeParents made, innermost first, where they are
// still empty; they are no longer a signal's to remove.
void removeParents(const std::vector<fs::path>& made, bool keep) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (!keep) {
            ::rmdir(it->c_str());
        }
        dropMadeFolder(*it);
    }
}

// The place of a staged file at its target: a regular file is replaced only when replace is
// set, anything else is never replaced; 0 or the system's error number.
int placeFile(const fs::path& staging, const fs::path& target, bool replace) {
    if (replace) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        }
        return ::rename(staging.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without an exclusive rename: a new link fails where the target exists.
    if (::link(staging.c_str(), target.c_str()) != 0) {
        return errno;
    }
    ::unlink(staging.c_str());
    return 0;
}

}  // namespace

void writeWholeFile(const fs::path& path, std::string_view bytes, const fs::path& shown) {
    const auto fail = [&](int error) {
        throw OutputError(quoted(shown) + " cannot be written: " + systemReason(error));
    };
    if (const int error = writeFileChecked(path.string(), bytes); error != 0) {
        fail(error);
    }
}

StagedFolder::StagedFolder(const std::string& target) : target_(normalTarget(target)) {
    struct stat st {};
    const bool exists = inspectTarget(target_, st);
    std::error_code ec;
    if (exists && !(S_ISDIR(st.st_mode) && fs::is_empty(target_, ec) && !ec)) {
        refuse(target_, "already exists and is not an empty folder");
    }
    struct stat parent {};
    if (exists && ::stat(parentOf(target_).c_str(), &parent) == 0 && parent.st_dev != st.st_dev) {
        refuse(target_, "is a mount point: the output cannot be moved onto it");
    }
    std::vector<char> name = templateBeside(target_);
    auto lock = lockStaging();
    madeParents_ = makeParents(target_);
    if (::mkdtemp(name.data()) == nullptr) {
        const int error = errno;
        removeParents(madeParents_, false);
        refuse(target_, "cannot be created: " + systemReason(error));
    }
    staging_ = name.data();
    addStaged(staging_);
    if (exists) {
        // The empty folder it replaces keeps its owner and group, as far as the system lets
        // this user give them, and its setgid bit at once, so that the files made in it take its
        // group as they would in the folder itself; its mode is given back on commit, as the
        // work needs to write in it.
        if (::lchown(staging_.c_str(), st.st_uid, st.st_gid) != 0 &&
            ::lchown(staging_.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Another group is not this user's to give: the folder keeps the user's.
        }
        ::chmod(staging_.c_str(), (st.st_mode & S_ISGID) | S_IRWXU);
        keptMode_ = st.st_mode & 07777;
    } else {
        // As mkdir makes it: the mode the umask leaves, and the setgid bit of a parent that
        // hands its group on.
        struct stat made {};
        const mode_t setgid = ::lstat(staging_.c_str(), &made) == 0 ? made.st_mode & S_ISGID : 0;
        ::chmod(staging_.c_str(), (0777 & ~currentUmask()) | setgid);
    }
}

StagedFolder::~StagedFolder() {
    if (!committed_) {
        auto lock = lockStaging();
        try {
            std::error_code ec;
            fs::remove_all(staging_, ec);
        } catch (...) {
            removeFolderWithoutAllocating(staging_);  // remove_all ran out of memory
        }
        dropStaged(staging_);
        removeParents(madeParents_, false);
    }
}

void StagedFolder::writeFile(std::string_view name, std::string_view bytes) const {
    auto lock = lockStaging();
    writeWholeFile(staging_ / name, bytes, target_ / name);
}

void StagedFolder::makeFolder(std::string_view name) const {
    auto lock = lockStaging();
    std::error_code error;
    fs::create_directories(staging_ / name, error);
    if (error) {
        throw OutputError("'" + (target_ / name).string() + "' cannot be made: " + error.message());
    }
}

std::unique_ptr<OutputStream> StagedFolder::openStream(std::string_view name) const {
    return std::make_unique<StagedStream>(*this, name);
}

void StagedFolder::drawPicture(const std::string& script, std::ostream& warnings) const {
    // In the script's own folder, which its file names are relative to.
    const fs::path path(script);
    const PlotOutcome outcome = runGnuplot(staging_ / path.parent_path(), path.filename().string());
    if (outcome.writeError != 0) {
        throw OutputError("'" + (target_ / path.parent_path() / outcome.picture).string() +
                          "' cannot be written: " + systemReason(outcome.writeError));
    }
    if (!outcome.message.empty()) {
        warnings << "warning: " << outcome.message
                 << (outcome.drawn ? ""
                                   : "; the picture is not drawn, run 'gnuplot " + script +
                                         "' in the output folder to draw it")
                 << '\n';
    }
}

void StagedFolder::commit() {
    commitTogether(this, nullptr);
}

StagedStream::StagedStream(const StagedFolder& folder, std::string_view name)
    : shown_(folder.target() / name) {
    auto lock = lockStaging();
    fd_ = ::open(folder.stagedPath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        fail(errno);
    }
}

StagedStream::~StagedStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void StagedStream::fail(int error) {
    throw OutputError(quoted(shown_) + " cannot be written: " + systemReason(error));
}

void StagedStream::append(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= (std::size_t{1} << 16)) {
        flush();
    }
}

void StagedStream::flush() {
    auto lock = lockStaging();
    if (const int reason = writeAll(fd_, buffer_); reason != 0) {
        fail(reason);
    }
    buffer_.clear();
}

void StagedStream::restart() {
    buffer_.clear();
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        fail(errno);
    }
}

void StagedStream::close() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
}

StagedFile::StagedFile(const std::string& target, bool replace)
    : target_(normalTarget(target)), replace_(replace) {
    struct stat st {};
    if (inspectTarget(target_, st)) {
        if (S_ISDIR(st.st_mode)) {
            refuse(target_, "is a folder");
        }
        if (!S_ISREG(st.st_mode)) {
            refuse(target_, "is not a regular file: only a regular file is replaced");
        }
        if (!replace) {
            refuse(target_, "already exists");
        }
    }
    std::vector<char> name = templateBeside(target_);
    auto lock = lockStaging();
    madeParents_ = makeParents(target_);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int error = errno;
        removeParents(madeParents_, false);
        refuse(target_, "cannot be written: " + systemReason(error));
    }
    staging_ = name.data();
    addStaged(staging_);
    ::fchmod(fd, 0666 & ~currentUmask());
    ::close(fd);
}

StagedFile::~StagedFile() {
    if (!committed_) {
        auto lock = lockStaging();
        ::unlink(staging_.c_str());
        dropStaged(staging_);
        removeParents(madeParents_, false);
    }
}

void StagedFile::write(std::string_view text) const {
    auto lock = lockStaging();
    writeWholeFile(staging_, text, target_);
}

void StagedFile::commit() {
    commitTogether(nullptr, this);
}

std::string StagedFile::placeError(int error) const {
    if (error == EEXIST && !replace_) {
        return "was made by another program while this run worked; it is not replaced";
    }
    if (error == EEXIST || error == EISDIR) {
        return "is no longer a regular file: it is not replaced";
    }
    return "cannot be written: " + systemReason(error);
}

void commitTogether(StagedFolder* folder, StagedFile* file) {
    auto lock = lockStaging();
    if (folder != nullptr && folder->keptMode_ &&
        ::chmod(folder->staging_.c_str(), *folder->keptMode_) != 0) {
        refuse(folder->target_, "cannot be given its mode back: " + systemReason(errno));
    }
    if (folder != nullptr && ::rename(folder->staging_.c_str(), folder->target_.c_str()) != 0) {
        refuse(folder->target_, "cannot be created: " + systemReason(errno));
    }
    if (file != nullptr) {
        if (const int error = placeFile(file->staging_, file->target_, file->replace_);
            error != 0) {
            if (folder != nullptr) {
                ::rename(folder->target_.c_str(), folder->staging_.c_str());
            }
            refuse(file->target_, file->placeError(error));
        }
    }
    if (folder != nullptr) {
        folder->committed_ = true;
        dropStaged(folder->staging_);
        removeParents(folder->madeParents_, true);
    }
    if (file != nullptr) {
        file->committed_ = true;
        dropStaged(file->staging_);
        removeParents(file->madeParents_, true);
    }
}

}  // namespace rfim::cli
