// One thread kept beside the caller's to run a job while the caller works on its own share,
// handed over and awaited through two counters rather than a lock. Everything the caller wrote
// before start() happens before the job runs, and everything the job wrote happens before wait()
// returns (the counters are stored with release and loaded with acquire order).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace rfim {

class HelperThread {
public:
    // Starts the thread; throws std::system_error where the system gives no more threads.
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Runs job(context) on the helper thread. One job at a time: wait() for it before the next
    // (and before the helper is destroyed). The job must not throw.
    void start(void (*job)(void*), void* context);
    // Runs job() on the helper thread; `job` must live until wait() returns.
    template <class Job>
    void start(Job& job) {
        start([](void* context) { (*static_cast<Job*>(context))(); }, &job);
    }
    // Returns once the job started last has returned.
    void wait();

private:
    void serve();

    void (*job_)(void*) = nullptr;  // nullptr: the thread ends
    void* context_ = nullptr;
    // Jobs handed over and jobs done, each on a cache line of its own.
    alignas(64) std::atomic<std::uint32_t> posted_{0};
    alignas(64) std::atomic<std::uint32_t> done_{0};
    std::thread thread_;
};

}  // namespace rfim
