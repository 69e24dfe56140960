#include "platform/huge_pages.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rfim {

void* allocateHugePages(std::size_t bytes) {
    const std::size_t whole = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    if (whole < bytes) {
        throw std::bad_alloc();
    }
    // The aligned operator new, so that a failure goes through the new handler as any other
    // allocation's does.
    void* p = ::operator new (whole, std::align_val_t{HugePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where the system has no huge pages to give, the small ones serve.
    (void)madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void freeHugePages(void* p) noexcept {
    ::operator delete (p, std::align_val_t{HugePageBytes});
}

}  // namespace rfim
