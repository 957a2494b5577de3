#pragma once
// Reading a ZIP archive held in memory: one pass over its central directory (ZIP64 included)
// gives every entry's name, sizes, checksum, method and recorded Unix permission bits, and an
// entry's content is its stored bytes in place or streamed unpacked with the checksum and
// declared size enforced. Multi-disk archives, encrypted entries and methods other than stored
// and deflated are refused.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::bundle_manager {

inline constexpr const char* INVALID_CHECKSUM = "Invalid checksum";
inline constexpr const char* LARGER_THAN_DECLARED =
    "File is larger than its declared uncompressed size";
inline constexpr const char* SMALLER_THAN_DECLARED =
    "File is smaller than its declared uncompressed size";
inline constexpr const char* INVALID_COMPRESSED_DATA = "Compressed data invalid";

// What the central directory records about one entry's content.
struct ContentInfo {
    std::uint64_t size = 0;  // uncompressed
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    bool deflated = false;  // else stored
};

class ZipArchive;

// One open entry, read as a stream; its archive must outlive it.
class ZipEntry {
  public:
    ZipEntry(ZipEntry&&) noexcept;
    ZipEntry& operator=(ZipEntry&&) noexcept;
    ~ZipEntry();

    // The stored name: its raw bytes when they are valid UTF-8, else decoded from code page 437.
    std::expected<std::string, std::string> name() const;
    // The stored name ends with "/" or "\".
    bool is_dir() const;
    // Permission bits (and file type) when the entry was recorded on a Unix host.
    std::optional<std::uint32_t> unix_mode() const;
    // Up to `buffer.size()` bytes of content; 0 at the end. Errors: INVALID_CHECKSUM,
    // LARGER_THAN_DECLARED, SMALLER_THAN_DECLARED, INVALID_COMPRESSED_DATA.
    std::expected<std::size_t, std::string> read(std::span<char> buffer);

  private:
    friend class ZipArchive;
    struct Inflater;
    ZipEntry(const ZipArchive& archive, std::uint64_t index, std::span<const std::uint8_t> stored,
             const ContentInfo& info);
    std::expected<std::size_t, std::string> unpack(std::span<char> buffer);
    std::expected<std::size_t, std::string> finish();

    const ZipArchive* archive_;
    std::uint64_t index_;
    std::span<const std::uint8_t> stored_;  // not yet consumed
    ContentInfo info_;
    std::unique_ptr<Inflater> inflater_;  // deflated and checked
    std::uint64_t delivered_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false;
};

class ZipArchive {
  public:
    // Does not copy `bytes`: they must outlive the archive and every entry read from it.
    // Errors are those of a reader that cannot make sense of the bytes ("Not a zip archive",
    // "Zip archive inconsistent", "Multi-disk zip archives not supported").
    static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);

    std::uint64_t entry_count() const { return entries_.size(); }
    // Opens entry `index` for reading; fails as content_info and stored_bytes do.
    std::expected<ZipEntry, std::string> open_entry(std::uint64_t index) const;
    // Sizes, checksum and method of entry `index`. Encrypted entries fail ("No password
    // provided"), and so do methods other than stored and deflated.
    std::expected<ContentInfo, std::string> content_info(std::uint64_t index) const;
    // The stored (maybe compressed) bytes of entry `index`, found through its local header.
    std::expected<std::span<const std::uint8_t>, std::string> stored_bytes(
        std::uint64_t index) const;
    // The name and directory flag of entry `index`, as its ZipEntry would give them.
    std::expected<std::string, std::string> name(std::uint64_t index) const;
    bool is_dir(std::uint64_t index) const;
    std::optional<std::uint32_t> unix_mode(std::uint64_t index) const;
    // The uncompressed size the central directory declares for entry `index`.
    std::uint64_t declared_size(std::uint64_t index) const { return entries_[index].size; }

  private:
    struct Entry {
        std::string_view raw_name;      // within the archive's bytes
        std::string_view unicode_name;  // from an Info-ZIP Unicode Path field that matches
        std::uint64_t size = 0;
        std::uint64_t compressed_size = 0;
        std::uint64_t local_header = 0;
        std::uint32_t crc = 0;
        std::uint32_t external_attributes = 0;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint8_t host = 0;
    };
    struct Directory;
    static std::expected<Entry, std::string> read_entry(std::span<const std::uint8_t> record,
                                                        std::size_t& used);

    std::span<const std::uint8_t> bytes_;
    std::vector<Entry> entries_;
};

}  // namespace mirt::bundle_manager
