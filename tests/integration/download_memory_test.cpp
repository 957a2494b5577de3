// The downloaded archive's buffer: one allocation, in huge-page-advised memory, holding exactly
// the bytes the server sent.

#include <gtest/gtest.h>

#include "mirt/bundle_manager/ota.hpp"
#include "support/memory_maps.hpp"
#include "support/update_server.hpp"

namespace {

using mirt::bundle_manager::download_bytes;

TEST(DownloadMemory, TheArchiveLandsInHugePageAdvisedMemory) {
    if (!mirt::test::kernel_has_huge_pages()) GTEST_SKIP() << "no transparent huge pages";
    mirt::test::UpdateServer server;
    mirt::bundle_manager::Store store;
    mirt::test::UseUpdateServer use(server, store);
    constexpr std::size_t size = 24 << 20;
    for (bool announced : {true, false}) {
        if (!announced) server.set_fault({{"noContentLength", true}});
        auto bytes = download_bytes(store, server.url("/synthetic/" + std::to_string(size)),
                                    std::nullopt, mirt::ignore_progress);
        ASSERT_TRUE(bytes) << bytes.error().text;
        ASSERT_EQ(bytes->size(), size);
        for (std::size_t k : {std::size_t{0}, size / 2, size - 1}) {
            EXPECT_EQ((*bytes)[k], k % 251) << k;
        }
        EXPECT_TRUE(mirt::test::advised_huge(bytes->data() + size / 2)) << announced;
    }
}

}  // namespace
