#pragma once
// Reading a ZIP archive held in memory, on libzip: entries in central-directory order, their
// names as text, directory flags, recorded Unix permission bits, and their content streamed
// with the checksum and declared size enforced.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct zip;
struct zip_file;

namespace mirt::bundle_manager {

inline constexpr const char* INVALID_CHECKSUM = "Invalid checksum";
inline constexpr const char* LARGER_THAN_DECLARED =
    "File is larger than its declared uncompressed size";

// What the central directory records about one entry's content.
struct ContentInfo {
    std::uint64_t size = 0;  // uncompressed
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    bool deflated = false;  // else stored
};

// How an entry's content is read: unpacked and checked by libzip as it streams, or its stored
// bytes as they are, left to the caller to unpack and check against its ContentInfo.
enum class Content { checked, raw };

// One open entry; its archive must outlive it.
class ZipEntry {
  public:
    // The stored name: its raw bytes when they are valid UTF-8, else decoded from code page 437.
    std::expected<std::string, std::string> name() const;
    // The stored name ends with "/" or "\".
    bool is_dir() const;
    // Permission bits (and file type) when the entry was recorded on a Unix host.
    std::optional<std::uint32_t> unix_mode() const { return unix_mode_; }
    // Up to `buffer.size()` bytes of content; 0 at the end. Errors: INVALID_CHECKSUM,
    // LARGER_THAN_DECLARED or the reader's own text. A raw entry gives its stored bytes unchecked.
    std::expected<std::size_t, std::string> read(std::span<char> buffer);

  private:
    friend class ZipArchive;
    struct FileCloser {
        void operator()(zip_file* file) const;
    };
    zip* archive_ = nullptr;
    std::uint64_t index_ = 0;
    std::unique_ptr<zip_file, FileCloser> file_;
    std::optional<std::uint32_t> unix_mode_;
    std::uint64_t declared_size_ = 0;
    std::uint64_t delivered_ = 0;
};

class ZipArchive {
  public:
    // Does not copy `bytes`: they must outlive the archive. Multi-disk archives are refused.
    static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);

    std::uint64_t entry_count() const;
    // Opens entry `index` for reading. Encrypted entries fail here.
    std::expected<ZipEntry, std::string> open_entry(std::uint64_t index,
                                                    Content content = Content::checked);
    // Sizes, checksum and method of entry `index`; methods other than stored and deflated fail.
    std::expected<ContentInfo, std::string> content_info(std::uint64_t index) const;
    // The name and directory flag of entry `index`, as its ZipEntry would give them.
    std::expected<std::string, std::string> name(std::uint64_t index) const;
    bool is_dir(std::uint64_t index) const;
    // The uncompressed size the central directory declares for entry `index`.
    std::expected<std::uint64_t, std::string> declared_size(std::uint64_t index) const;

  private:
    struct ArchiveCloser {
        void operator()(zip* archive) const;
    };
    std::unique_ptr<zip, ArchiveCloser> archive_;
};

}  // namespace mirt::bundle_manager
