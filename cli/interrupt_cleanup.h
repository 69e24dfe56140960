// Ctrl-C, SIGTERM and SIGHUP end the batch tool without leaving its staged outputs behind: one
// thread waits for these signals, removes what is staged and ends the process by the same
// signal. SIGKILL cannot be caught; what it interrupts stays behind.
#pragma once

#include <filesystem>
#include <mutex>

namespace rfim::cli {

// Call at the start of main, before any other thread exists: the signals are then blocked in
// every thread and taken by the one waiting thread.
void removeStagingOnSignals();

// Held while a staged path is created, written, renamed or removed, so that the removal on a
// signal never runs beside them and nothing lands in a folder after it was removed.
std::unique_lock<std::mutex> lockStaging();

// Under the lock: a staged path to remove on a signal, and its end as a staged path.
void addStaged(const std::filesystem::path& path);
void dropStaged(const std::filesystem::path& path);

}  // namespace rfim::cli
