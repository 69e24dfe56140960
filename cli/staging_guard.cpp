#include "cli/staging_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace rfim::cli {

namespace {

int guardSocket = -1;
pid_t guardPid = -1;

// Open MPI's launchers and the PMI ones of batch schedulers set one of these to the rank.
bool firstUnderLauncher() {
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}) {
        if (const char* rank = std::getenv(name); rank != nullptr) {
            return std::strcmp(rank, "0") == 0;
        }
    }
    return false;
}

// The guard: reads records of a mark ('+' staged, '-' ended) and a path, each ended by a zero
// byte, until the first process has gone, then removes the paths still staged.
[[noreturn]] void guard(int fd) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int k = 0; k < 3; ++k) {
        ::dup2(null, k);
    }
    ::dup2(fd, 3);
    ::close_range(4, ~0U, 0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> staged;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(3, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\0')) != std::string::npos;) {
            const std::string record = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (record.size() < 2) {
                continue;
            }
            const std::string path = record.substr(1);
            if (record[0] == '+') {
                staged.push_back(path);
            } else {
                std::erase(staged, path);
            }
        }
    }
    for (const std::string& path : staged) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ::_exit(0);
}

void tell(char mark, const std::filesystem::path& path) {
    if (guardSocket < 0) {
        return;
    }
    // An absolute path, as the guard's folder may differ: the current folder joined by hand.
    char record[PATH_MAX * 2 + 2];
    std::size_t length = 0;
    record[length++] = mark;
    const char* text = path.c_str();
    if (text[0] != '/') {
        if (::getcwd(record + length, PATH_MAX) == nullptr) {
            return;
        }
        length += std::strlen(record + length);
        record[length++] = '/';
    }
    const std::size_t size = std::strlen(text);
    if (length + size + 1 > sizeof record) {
        return;
    }
    std::memcpy(record + length, text, size + 1);
    length += size + 1;
    // A guard that has gone is no error: the cleanup of the signals still runs.
    [[maybe_unused]] const ssize_t sent = ::send(guardSocket, record, length, MSG_NOSIGNAL);
}

}  // namespace

void guardStagingUnderLauncher() {
    if (!firstUnderLauncher()) {
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;  // no guard: the signals' cleanup remains
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        guard(ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return;
    }
    guardSocket = ends[0];
    guardPid = pid;
}

void stopStagingGuard() {
    if (guardSocket < 0) {
        return;
    }
    ::close(guardSocket);
    guardSocket = -1;
    ::waitpid(guardPid, nullptr, 0);
}

void guardStaged(const std::filesystem::path& path) {
    tell('+', path);
}

void unguardStaged(const std::filesystem::path& path) {
    tell('-', path);
}

}  // namespace rfim::cli
