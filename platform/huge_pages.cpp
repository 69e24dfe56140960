#include "platform/huge_pages.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rfim {

void* allocateHugePages(std::size_t bytes) {
    // The aligned operator new, so that a failure goes through the new handler as any other
    // allocation's does.
    void* p = ::operator new (bytes, std::align_val_t{HugePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only the whole huge pages the array fills: a partly used one would hold memory the array
    // never touches. Only advice: where the system has none to give, the small pages serve.
    (void)madvise(p, bytes / HugePageBytes * HugePageBytes, MADV_HUGEPAGE);
#endif
    return p;
}

void freeHugePages(void* p) noexcept {
    ::operator delete (p, std::align_val_t{HugePageBytes});
}

}  // namespace rfim
