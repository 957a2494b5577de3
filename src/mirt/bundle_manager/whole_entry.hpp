#pragma once
// Small entries unpacked in one piece: their stored bytes read at once and inflated by libdeflate
// into a buffer of exactly the declared size, then checked against the recorded CRC-32. It does
// what libzip's stream does for an entry, in a fraction of the time, for entries small enough to
// hold whole in memory.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mirt/bundle_manager/zip_reader.hpp"

struct libdeflate_decompressor;

namespace mirt::bundle_manager {

inline constexpr const char* SMALLER_THAN_DECLARED =
    "File is smaller than its declared uncompressed size";
inline constexpr const char* INVALID_COMPRESSED_DATA = "Compressed data invalid";

class WholeEntry {
  public:
    // Entries up to this size, stored and unpacked, are read whole; larger ones are streamed.
    static constexpr std::uint64_t MAX_BYTES = 2 << 20;
    static bool fits(const ContentInfo& info) {
        return info.size <= MAX_BYTES && info.compressed_size <= MAX_BYTES;
    }

    WholeEntry();
    ~WholeEntry();
    WholeEntry(WholeEntry&&) noexcept;
    WholeEntry& operator=(WholeEntry&&) noexcept;

    // The content of `entry`, opened raw, that fits: exactly its declared size and checksum;
    // valid until the next call. Errors: INVALID_CHECKSUM, LARGER_THAN_DECLARED,
    // SMALLER_THAN_DECLARED, INVALID_COMPRESSED_DATA or the reader's text.
    std::expected<std::span<const std::uint8_t>, std::string> read(ZipEntry& entry,
                                                                   const ContentInfo& info);

  private:
    std::expected<std::span<const std::uint8_t>, std::string> inflate(const ContentInfo& info);

    struct Free {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, Free> decompressor_;
    std::vector<std::uint8_t> stored_;
    std::vector<std::uint8_t> content_;
};

}  // namespace mirt::bundle_manager
