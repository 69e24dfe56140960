// Jobs run on several threads and handed on in their order, however the threads finish: a job
// done ahead of those before it waits in a reorder buffer, and no thread starts a job more than
// a window ahead of the next one to hand on, so that the buffer stays bounded.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hysteresis/scheduled_sweeps.h"

namespace rfim::cli {

template <typename Record>
struct OrderedJobs {
    std::size_t count = 0;
    int threads = 1;
    // How far ahead of the next job to hand on a job may start (1 or more): at most this many
    // records are made or wait at once.
    std::size_t window = 1;
    // Makes the record of job n (0 .. count - 1), on any thread.
    std::function<Record(std::size_t)> run;
    // Takes the records in job order, on one thread at a time.
    std::function<void(std::size_t, Record&&)> handOn;
};

// The window for a number of threads: room for every thread and as much again for the spread
// of their times.
inline std::size_t reorderWindow(int threads) {
    return 2 * static_cast<std::size_t>(threads < 1 ? 1 : threads);
}

// Raises the first error in job order, of a job or of handOn; no record after it is handed on.
// After an error no further job starts; those running end first. The calling thread is one of
// the threads.
template <typename Record>
void runOrderedJobs(const OrderedJobs<Record>& jobs) {
    struct Slot {
        Record record;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable moved;
    std::map<std::size_t, Slot> done;  // made, not yet handed on
    std::size_t nextStart = 0;
    std::size_t nextHandOn = 0;
    bool handing = false;  // a thread hands on the records in order
    bool stopped = false;  // an error was met: no job starts
    std::exception_ptr firstError;
    const std::size_t window = jobs.window < 1 ? 1 : jobs.window;
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(jobs.threads < 1 ? 1 : jobs.threads),
                              std::min(jobs.count, window));

    const auto worker = [&] {
        // Where several threads run jobs, each keeps its Runs to itself.
        std::optional<RunsOnOneThread> oneThread;
        if (wanted > 1) {
            oneThread.emplace();
        }
        std::unique_lock lock(mutex);
        for (;;) {
            moved.wait(lock, [&] {
                return stopped || nextStart >= jobs.count || nextStart < nextHandOn + window;
            });
            if (stopped || nextStart >= jobs.count) {
                return;
            }
            const std::size_t n = nextStart++;
            lock.unlock();
            Slot slot{};
            try {
                slot.record = jobs.run(n);
            } catch (...) {
                slot.error = std::current_exception();
            }
            lock.lock();
            if (slot.error) {
                // The jobs before it have all started and still go in order up to it.
                nextStart = jobs.count;
            }
            done.emplace(n, std::move(slot));
            if (handing) {
                continue;
            }
            handing = true;
            for (auto it = done.find(nextHandOn); !stopped && it != done.end();
                 it = done.find(nextHandOn)) {
                Slot next = std::move(it->second);
                done.erase(it);
                if (next.error) {
                    firstError = next.error;
                    stopped = true;
                    break;
                }
                lock.unlock();
                try {
                    jobs.handOn(nextHandOn, std::move(next.record));
                } catch (...) {
                    lock.lock();
                    firstError = std::current_exception();
                    stopped = true;
                    break;
                }
                lock.lock();
                ++nextHandOn;
                moved.notify_all();
            }
            handing = false;
            moved.notify_all();
        }
    };

    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: the ones started share the work
        }
    }
    worker();
    for (std::thread& t : pool) {
        t.join();
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

}  // namespace rfim::cli
