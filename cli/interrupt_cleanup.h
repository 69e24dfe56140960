// Ctrl-C, SIGTERM and SIGHUP end the batch tool without leaving its staged outputs behind: one
// thread waits for these signals, ends a child program it runs, removes what is staged and ends
// the process by the same signal. SIGKILL cannot be caught; what it interrupts stays behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <ostream>

namespace rfim::cli {

// Call at the start of main, before any other thread exists: the signals are then blocked in
// every thread and taken by the one waiting thread. Where the system gives no thread, the
// signals keep their usual effect (ending the tool at once, staged outputs left behind) and a
// warning on warnings says so.
void removeStagingOnSignals(std::ostream& warnings);

// Held while a staged path is created, written, renamed or removed, so that the removal on a
// signal never runs beside them and nothing lands in a folder after it was removed.
std::unique_lock<std::mutex> lockStaging();

// Under the lock: a staged path to remove on a signal, and its end as a staged path.
void addStaged(const std::filesystem::path& path);
void dropStaged(const std::filesystem::path& path);

// Under the lock: a folder made for a staged path, removed on a signal when it is empty.
void addMadeFolder(const std::filesystem::path& path);
void dropMadeFolder(const std::filesystem::path& path);

// The signals the tool's own code or libraries have set to be ignored since
// removeStagingOnSignals, which a child program is to get at their defaults; those ignored by
// the tool's parent (nohup, say) stay ignored for the child too.
sigset_t signalsIgnoredSinceStart();

// Under the lock: a child program, killed and waited for on a signal before the staged
// paths it may write to are removed; dropped once it has been waited for.
void addChild(pid_t pid);
void dropChild(pid_t pid);

}  // namespace rfim::cli
