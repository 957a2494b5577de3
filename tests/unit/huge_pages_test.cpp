#include "support/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "support/memory_maps.hpp"

namespace {

using mirt::support::prefer_huge_pages;
using mirt::test::advised_huge;

// A private anonymous mapping, so the test owns every page it looks at.
struct Mapping {
    std::size_t size;
    char* data;
    explicit Mapping(std::size_t n)
        : size(n),
          data(static_cast<char*>(
              mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~Mapping() { munmap(data, size); }
};

TEST(HugePages, AdvisesTheWholePagesInsideAnUnalignedBuffer) {
    if (!mirt::test::kernel_has_huge_pages()) GTEST_SKIP() << "no transparent huge pages";
    Mapping map(8 << 20);
    // Starts and ends off a page boundary, as a heap block does.
    prefer_huge_pages(map.data + 16, map.size - 32);
    EXPECT_TRUE(advised_huge(map.data + map.size / 2));
    // The partial pages at either end are left alone.
    EXPECT_FALSE(advised_huge(map.data));
    EXPECT_FALSE(advised_huge(map.data + map.size - 1));
    map.data[map.size / 2] = 1;  // still ordinary writable memory
}

TEST(HugePages, ABufferWithinOnePageIsLeftAlone) {
    Mapping map(1 << 20);
    prefer_huge_pages(map.data + 100, 200);
    prefer_huge_pages(map.data, 0);
    EXPECT_FALSE(advised_huge(map.data));
}

}  // namespace
