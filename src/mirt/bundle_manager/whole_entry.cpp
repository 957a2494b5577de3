#include "mirt/bundle_manager/whole_entry.hpp"

#include <libdeflate.h>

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
    ZipEntry& entry, const ContentInfo& info) {
    stored_.resize(info.compressed_size);
    std::size_t have = 0;
    for (;;) {
        auto n = entry.read(
            std::span(reinterpret_cast<char*>(stored_.data()) + have, stored_.size() - have));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        have += *n;
    }
    stored_.resize(have);
    std::span<const std::uint8_t> content = stored_;
    if (info.deflated) {
        auto inflated = inflate(info);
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
    const ContentInfo& info) {
    content_.resize(info.size);
    // Without a length out, libdeflate insists on exactly the buffer's size.
    switch (libdeflate_deflate_decompress(decompressor_.get(), stored_.data(), stored_.size(),
                                          content_.data(), content_.size(), nullptr)) {
        case LIBDEFLATE_SUCCESS:
            return std::span<const std::uint8_t>(content_);
        case LIBDEFLATE_SHORT_OUTPUT:
            return std::unexpected(SMALLER_THAN_DECLARED);
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return std::unexpected(LARGER_THAN_DECLARED);
        default:
            return std::unexpected(INVALID_COMPRESSED_DATA);
    }
}

}  // namespace mirt::bundle_manager
