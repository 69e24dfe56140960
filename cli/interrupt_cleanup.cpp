#include "cli/interrupt_cleanup.h"

#include "cli/staging_guard.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace rfim::cli {

namespace {

std::mutex& stagingMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::filesystem::path>& staged() {
    static std::vector<std::filesystem::path> paths;
    return paths;
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void removeStagedAndEnd(int signal) {
    // The lock is kept: no writer touches a staged path again before the process ends.
    auto lock = lockStaging();
    for (const std::filesystem::path& path : staged()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigaction(signal, &dflt, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

void removeStagingOnSignals() {
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        removeStagedAndEnd(signal);
    }).detach();
}

std::unique_lock<std::mutex> lockStaging() {
    return std::unique_lock<std::mutex>(stagingMutex());
}

void addStaged(const std::filesystem::path& path) {
    staged().push_back(path);
    guardStaged(path);
}

void dropStaged(const std::filesystem::path& path) {
    auto& paths = staged();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    unguardStaged(path);
}

}  // namespace rfim::cli
