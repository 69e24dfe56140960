// Storage for large arrays on huge pages where the system offers them: an array of 2 MiB or more
// starts on a 2 MiB boundary, and the whole 2 MiB blocks it fills are marked for transparent
// huge pages (arrays that are written whole: a huge page is resident as a whole once touched). A
// lattice's planes and the fast kernel's arrays are read at sites a row apart, and with small pages
// nearly every such read would also miss the address translation cache. Smaller arrays come from
// the ordinary heap.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace rfim {

inline constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

// `bytes` (at least HugePageBytes) aligned to a huge page, its whole huge pages marked as such;
// from the aligned operator new, so a failure calls the new handler and then throws
// std::bad_alloc.
void* allocateHugePages(std::size_t bytes);
void freeHugePages(void* p) noexcept;

template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= HugePageBytes) {
            return static_cast<T*>(allocateHugePages(bytes));
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= HugePageBytes) {
            freeHugePages(p);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace rfim
