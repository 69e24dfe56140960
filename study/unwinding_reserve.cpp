#include "study/unwinding_reserve.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace rfim::cli {

namespace {

std::atomic<void*> reserve{nullptr};
std::atomic<std::size_t> reserved{0};

void giveBackAndFail() {
    std::free(reserve.exchange(nullptr));
    reserved = 0;
    throw std::bad_alloc();
}

}  // namespace

void keepForUnwinding(std::size_t bytes) {
    static std::once_flag installed;
    std::call_once(installed, [] { std::set_new_handler(giveBackAndFail); });
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (bytes <= reserved) {
        return;
    }
    // malloc leaves a large block's pages untouched until written.
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        // Without it the values about to be made could not be freed: fail before making them.
        throw std::bad_alloc();
    }
    std::free(reserve.exchange(block));
    reserved = bytes;
}

std::size_t unwindingBytesForSteps(std::size_t steps) {
    constexpr std::size_t ValueBytes = 16;  // one JSON value
    constexpr std::size_t ValuesPerStep = 8;
    constexpr std::size_t Margin = std::size_t{1} << 20;
    return steps * ValuesPerStep * ValueBytes + Margin;
}

}  // namespace rfim::cli
