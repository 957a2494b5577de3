#include "support/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace mirt::support {

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    auto first = (begin + page - 1) & ~(page - 1);
    auto last = (begin + size) & ~(page - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace mirt::support
