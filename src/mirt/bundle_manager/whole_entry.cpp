#include "mirt/bundle_manager/whole_entry.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <new>

namespace mirt::bundle_manager {

void WholeEntry::Free::operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
}

WholeEntry::WholeEntry() : decompressor_(libdeflate_alloc_decompressor()) {
    if (!decompressor_) throw std::bad_alloc();
}
WholeEntry::~WholeEntry() = default;
WholeEntry::WholeEntry(WholeEntry&&) noexcept = default;
WholeEntry& WholeEntry::operator=(WholeEntry&&) noexcept = default;

std::expected<std::span<const std::uint8_t>, std::string> WholeEntry::read(
    std::span<const std::uint8_t> stored, const ContentInfo& info) {
    std::span<const std::uint8_t> content = stored;
    if (info.deflated) {
        auto inflated = inflate(stored, info);
        if (!inflated) return inflated;
        content = *inflated;
    } else if (content.size() != info.size) {
        return std::unexpected(content.size() > info.size ? LARGER_THAN_DECLARED
                                                          : SMALLER_THAN_DECLARED);
    }
    if (libdeflate_crc32(0, content.data(), content.size()) != info.crc) {
        return std::unexpected(INVALID_CHECKSUM);
    }
    return content;
}

std::expected<std::span<const std::uint8_t>, std::string> WholeEntry::inflate(
    std::span<const std::uint8_t> stored, const ContentInfo& info) {
    // Grown, never cleared: every byte handed out is one libdeflate wrote.
    if (info.size > capacity_) {
        capacity_ = std::max<std::size_t>(info.size, capacity_ * 2);
        content_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    }
    // Without a length out, libdeflate insists on exactly the buffer's size.
    switch (libdeflate_deflate_decompress(decompressor_.get(), stored.data(), stored.size(),
                                          content_.get(), info.size, nullptr)) {
        case LIBDEFLATE_SUCCESS:
            return std::span<const std::uint8_t>(content_.get(), info.size);
        case LIBDEFLATE_SHORT_OUTPUT:
            return std::unexpected(SMALLER_THAN_DECLARED);
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return std::unexpected(LARGER_THAN_DECLARED);
        default:
            return std::unexpected(INVALID_COMPRESSED_DATA);
    }
}

}  // namespace mirt::bundle_manager
