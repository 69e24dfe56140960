#include "platform/helper_thread.h"

#include <emmintrin.h>

namespace rfim {
namespace {

// Spins (with the processor's pause) while `counter` holds `old`, and sleeps on it if that takes
// long; returns the value it found, loaded with acquire order.
std::uint32_t awaitChange(const std::atomic<std::uint32_t>& counter, std::uint32_t old) {
    // A job handed over between the steps of a sweep comes within microseconds: spin a little
    // before sleeping on the counter.
    constexpr int Spins = 4096;
    for (int k = 0; k < Spins; ++k) {
        const std::uint32_t now = counter.load(std::memory_order_acquire);
        if (now != old) {
            return now;
        }
        _mm_pause();
    }
    for (;;) {
        counter.wait(old, std::memory_order_acquire);
        const std::uint32_t now = counter.load(std::memory_order_acquire);
        if (now != old) {
            return now;
        }
    }
}

}  // namespace

HelperThread::HelperThread() : thread_([this] { serve(); }) {}

HelperThread::~HelperThread() {
    start(nullptr, nullptr);
    thread_.join();
}

void HelperThread::start(void (*job)(void*), void* context) {
    job_ = job;
    context_ = context;
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_one();
}

void HelperThread::wait() {
    const std::uint32_t wanted = posted_.load(std::memory_order_relaxed);
    std::uint32_t now = done_.load(std::memory_order_acquire);
    while (now != wanted) {
        now = awaitChange(done_, now);
    }
}

void HelperThread::serve() {
    std::uint32_t served = 0;
    for (;;) {
        awaitChange(posted_, served);
        ++served;
        if (job_ == nullptr) {
            return;
        }
        job_(context_);
        done_.store(served, std::memory_order_release);
        done_.notify_one();
    }
}

}  // namespace rfim
