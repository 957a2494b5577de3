#pragma once
// Small entries unpacked in one piece: their stored bytes, in place in the archive, inflated by
// libdeflate into a buffer of exactly the declared size (or taken as they are when stored), then
// checked against the recorded CRC-32. It does what the streaming reader does for an entry, in a
// fraction of the time, for entries small enough to hold whole in memory.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "mirt/bundle_manager/zip_reader.hpp"

struct libdeflate_decompressor;

namespace mirt::bundle_manager {

class WholeEntry {
  public:
    // Deflated entries up to this size, stored and unpacked, are read whole; larger ones are
    // streamed. Stored entries of any size are taken in place.
    static constexpr std::uint64_t MAX_BYTES = 2 << 20;
    static bool fits(const ContentInfo& info) {
        return !info.deflated || (info.size <= MAX_BYTES && info.compressed_size <= MAX_BYTES);
    }

    WholeEntry();
    ~WholeEntry();
    WholeEntry(WholeEntry&&) noexcept;
    WholeEntry& operator=(WholeEntry&&) noexcept;

    // The content of an entry that fits, from its stored bytes: exactly its declared size and
    // checksum; valid until the next call and while the stored bytes are. Errors:
    // INVALID_CHECKSUM, LARGER_THAN_DECLARED, SMALLER_THAN_DECLARED, INVALID_COMPRESSED_DATA.
    std::expected<std::span<const std::uint8_t>, std::string> read(
        std::span<const std::uint8_t> stored, const ContentInfo& info);

  private:
    std::expected<std::span<const std::uint8_t>, std::string> inflate(
        std::span<const std::uint8_t> stored, const ContentInfo& info);

    struct Free {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, Free> decompressor_;
    std::unique_ptr<std::uint8_t[]> content_;
    std::size_t capacity_ = 0;
};

}  // namespace mirt::bundle_manager
