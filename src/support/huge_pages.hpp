#pragma once
// Large buffers filled once from the network: asking the kernel for huge pages turns one page
// fault per 4 KiB into one per 2 MiB, which is most of the cost of filling them.

#include <cstddef>

namespace mirt::support {

// Advises transparent huge pages for the whole pages inside [data, data + size). A hint only:
// without kernel support nothing changes, and nothing fails.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace mirt::support
