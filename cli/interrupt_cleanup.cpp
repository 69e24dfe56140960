#include "cli/interrupt_cleanup.h"

#include "cli/staging_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::vector<std::filesystem::path>& madeFolders() {
    static std::vector<std::filesystem::path> paths;
    return paths;
}

std::vector<pid_t>& children() {
    static std::vector<pid_t> pids;
    return pids;
}

// The signals ignored when the tool started.
sigset_t& ignoredAtStart() {
    static sigset_t set;
    return set;
}

bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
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
    // A child still writes into the staged folder until it has ended; it is killed, as one that
    // ignores SIGTERM (inherited from the tool's parent) would keep the tool waiting.
    for (const pid_t pid : children()) {
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : children()) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const std::filesystem::path& path : staged()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Innermost first: each is removed only when nothing else lies in it.
    for (auto it = madeFolders().rbegin(); it != madeFolders().rend(); ++it) {
        ::rmdir(it->c_str());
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

template <typename T>
void dropFrom(std::vector<T>& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

void removeStagingOnSignals(std::ostream& warnings) {
    sigemptyset(&ignoredAtStart());
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        if (ignored(signal)) {
            sigaddset(&ignoredAtStart(), signal);
        }
    }
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            removeStagedAndEnd(signal);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to take them: the signals end the tool as they would any program.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        warnings << "warning: the thread that cleans up on Ctrl-C, SIGTERM and SIGHUP cannot "
                    "start ("
                 << e.code().message()
                 << "); these signals end the tool at once and leave its hidden outputs "
                    "behind\n";
    }
}

sigset_t signalsIgnoredSinceStart() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        if (ignored(signal) && sigismember(&ignoredAtStart(), signal) != 1) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

std::unique_lock<std::mutex> lockStaging() {
    return std::unique_lock<std::mutex>(stagingMutex());
}

void addStaged(const std::filesystem::path& path) {
    staged().push_back(path);
    guardStaged(path);
}

void dropStaged(const std::filesystem::path& path) {
    dropFrom(staged(), path);
    unguardStaged(path);
}

void addMadeFolder(const std::filesystem::path& path) {
    madeFolders().push_back(path);
}

void dropMadeFolder(const std::filesystem::path& path) {
    dropFrom(madeFolders(), path);
}

void addChild(pid_t pid) {
    children().push_back(pid);
}

void dropChild(pid_t pid) {
    dropFrom(children(), pid);
}

}  // namespace rfim::cli
