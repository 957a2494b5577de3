#pragma once
// ZIP archives built in memory for tests, written by libzip, plus byte patches for the faults
// libzip refuses to write (wrong checksums, wrong declared sizes, ZIP64 records, several disks).
// Every helper throws std::runtime_error when the archive cannot be built or patched.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::test {

using ZipBytes = std::vector<std::uint8_t>;

enum class ZipMethod { stored, deflated };

class ZipBuilder {
  public:
    // `name` is stored as raw bytes: valid non-ASCII UTF-8 gets the UTF-8 flag, anything else
    // (such as a code page 437 name) is stored without it. `mode`: Unix permission bits recorded
    // with a Unix host; none records an MS-DOS entry with no Unix bits.
    ZipBuilder& file(std::string name, std::string content,
                     std::optional<std::uint32_t> mode = std::nullopt,
                     ZipMethod method = ZipMethod::deflated);
    // `name` should end with "/" (or "\") to be read back as a directory.
    ZipBuilder& directory(std::string name);
    // A Unix symbolic link: its content is the target text.
    ZipBuilder& symlink(std::string name, std::string target);
    // Encrypted with a password (AES-256 when libzip can write it, else traditional PKWARE).
    ZipBuilder& encrypted_file(std::string name, std::string content,
                               std::string password = "secret");

    ZipBytes build() const;

  private:
    struct Entry {
        std::string name;
        std::string content;
        std::optional<std::uint32_t> unix_attributes;  // full st_mode (type and bits)
        ZipMethod method = ZipMethod::deflated;
        bool is_directory = false;
        std::optional<std::string> password;
    };
    std::vector<Entry> entries_;
};

// An engine archive: one deflated file per map entry (no recorded mode).
ZipBytes make_engine_archive(const std::map<std::string, std::string>& files);

// Flips bits of the recorded CRC-32 of the entry `name` (local header and central directory).
void corrupt_crc(ZipBytes& zip, std::string_view name);
// Records `method` as the entry's compression method (local header and central directory),
// where libzip cannot write that method: the data stay as they were.
void set_compression_method(ZipBytes& zip, std::string_view name, std::uint16_t method);
// Records `size` as the entry's uncompressed size (local header and central directory).
void set_declared_size(ZipBytes& zip, std::string_view name, std::uint32_t size);
// Records `size` as the entry's compressed size (local header and central directory).
void set_compressed_size(ZipBytes& zip, std::string_view name, std::uint32_t size);
// Points the entry's central directory record at `offset` for its local header.
void set_local_header_offset(ZipBytes& zip, std::string_view name, std::uint32_t offset);
// Records `count` as the number of entries in the end record.
void set_entry_count(ZipBytes& zip, std::uint16_t count);
// Overwrites the first byte of the entry's stored data (0x07 opens a deflate block of the
// reserved type, which no inflater accepts).
void set_first_data_byte(ZipBytes& zip, std::string_view name, std::uint8_t value);
// Rewrites the archive with ZIP64 records: every central directory entry carries its sizes and
// offset in a ZIP64 extra field, and a ZIP64 end record and locator precede the end record.
ZipBytes make_zip64(const ZipBytes& zip);
// Marks the end record as the second disk of a multi-disk archive.
void make_multi_disk(ZipBytes& zip);

}  // namespace mirt::test
