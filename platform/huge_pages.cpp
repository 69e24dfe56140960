#include "platform/huge_pages.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rfim {

void* allocateHugePages(std::size_t bytes) {
    const std::size_t whole = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    if (whole < bytes) {
        throw std::bad_alloc();
    }
    void* p = std::aligned_alloc(HugePageBytes, whole);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where the system has no huge pages to give, the small ones serve.
    (void)madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void freeHugePages(void* p) noexcept {
    std::free(p);
}

}  // namespace rfim
