#include "mirt/bundle_manager/zip_reader.hpp"

#include <iconv.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "mirt/bundle_manager/text.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr const char* NOT_A_ZIP = "Not a zip archive";
constexpr const char* INCONSISTENT = "Zip archive inconsistent";
constexpr const char* MULTI_DISK = "Multi-disk zip archives not supported";
constexpr const char* NO_PASSWORD = "No password provided";
constexpr const char* METHOD_NOT_SUPPORTED = "Compression method not supported";

constexpr std::uint32_t END_SIG = 0x06054b50;
constexpr std::uint32_t END64_SIG = 0x06064b50;
constexpr std::uint32_t END64_LOCATOR_SIG = 0x07064b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::size_t END_LEN = 22;
constexpr std::size_t END64_LEN = 56;
constexpr std::size_t END64_LOCATOR_LEN = 20;
constexpr std::size_t CENTRAL_LEN = 46;
constexpr std::size_t LOCAL_LEN = 30;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;
constexpr std::uint16_t FLAG_ENCRYPTED = 1 << 0;
constexpr std::uint16_t FLAG_UTF8 = 1 << 11;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;
constexpr std::uint8_t HOST_UNIX = 3;

// Little-endian fields of `bytes`, whose size the caller has checked.
std::uint64_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Where the central directory lies and how many entries it holds, from an end record (and the
// ZIP64 end record its locator names).
struct Layout {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

std::expected<Layout, std::string> read_layout(std::span<const std::uint8_t> bytes,
                                               std::size_t end) {
    if (le(bytes, end + 4, 2) != 0 || le(bytes, end + 6, 2) != 0 ||
        le(bytes, end + 8, 2) != le(bytes, end + 10, 2)) {
        return std::unexpected(MULTI_DISK);
    }
    Layout layout{le(bytes, end + 10, 2), le(bytes, end + 16, 4), le(bytes, end + 12, 4)};
    if (end < END64_LOCATOR_LEN || le(bytes, end - END64_LOCATOR_LEN, 4) != END64_LOCATOR_SIG) {
        return layout;
    }
    const std::size_t locator = end - END64_LOCATOR_LEN;
    const std::uint64_t at = le(bytes, locator + 8, 8);
    if (le(bytes, locator + 4, 4) != 0 || le(bytes, locator + 16, 4) > 1) {
        return std::unexpected(MULTI_DISK);
    }
    if (at > locator || locator - at < END64_LEN || le(bytes, at, 4) != END64_SIG) {
        return std::unexpected(INCONSISTENT);
    }
    if (le(bytes, at + 16, 4) != 0 || le(bytes, at + 20, 4) != 0 ||
        le(bytes, at + 24, 8) != le(bytes, at + 32, 8)) {
        return std::unexpected(MULTI_DISK);
    }
    return Layout{le(bytes, at + 32, 8), le(bytes, at + 48, 8), le(bytes, at + 40, 8)};
}

// Code page 437 to UTF-8, through the C library's converter.
std::expected<std::string, std::string> from_cp437(std::string_view raw) {
    iconv_t cd = ::iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::unexpected("no code page 437 converter");
    std::string out(raw.size() * 4, '\0');
    char* in = const_cast<char*>(raw.data());
    std::size_t in_left = raw.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const auto done = ::iconv(cd, &in, &in_left, &to, &to_left);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) return std::unexpected(INCONSISTENT);
    out.resize(out.size() - to_left);
    return out;
}

}  // namespace

// The fields of one central-directory record, its ZIP64 values and Unicode name taken from its
// extra fields. `used` is set to the record's whole length.
std::expected<ZipArchive::Entry, std::string> ZipArchive::read_entry(
    std::span<const std::uint8_t> record, std::size_t& used) {
    if (record.size() < CENTRAL_LEN || le(record, 0, 4) != CENTRAL_SIG) {
        return std::unexpected(INCONSISTENT);
    }
    const std::size_t name_len = le(record, 28, 2), extra_len = le(record, 30, 2);
    used = CENTRAL_LEN + name_len + extra_len + le(record, 32, 2);
    if (used > record.size()) return std::unexpected(INCONSISTENT);
    Entry e;
    e.host = record[5];
    e.flags = static_cast<std::uint16_t>(le(record, 8, 2));
    e.method = static_cast<std::uint16_t>(le(record, 10, 2));
    e.crc = static_cast<std::uint32_t>(le(record, 16, 4));
    e.compressed_size = le(record, 20, 4);
    e.size = le(record, 24, 4);
    e.external_attributes = static_cast<std::uint32_t>(le(record, 38, 4));
    e.local_header = le(record, 42, 4);
    const bool disk_saturated = le(record, 34, 2) == 0xFFFF;
    if (!disk_saturated && le(record, 34, 2) != 0) return std::unexpected(MULTI_DISK);
    e.raw_name = text_of(record.subspan(CENTRAL_LEN, name_len));
    if (e.raw_name.find('\0') != std::string_view::npos) return std::unexpected(INCONSISTENT);
    if ((e.flags & FLAG_UTF8) && !is_valid_utf8(e.raw_name)) return std::unexpected(INCONSISTENT);
    auto extra = record.subspan(CENTRAL_LEN + name_len, extra_len);
    while (extra.size() >= 4) {
        const auto id = le(extra, 0, 2);
        const std::size_t len = le(extra, 2, 2);
        if (len > extra.size() - 4) return std::unexpected(INCONSISTENT);
        auto field = extra.subspan(4, len);
        if (id == ZIP64_FIELD) {
            // Only the saturated values are present, in this order.
            std::size_t at = 0;
            for (auto* value : {&e.size, &e.compressed_size, &e.local_header}) {
                if (*value != 0xFFFFFFFF) continue;
                if (at + 8 > field.size()) return std::unexpected(INCONSISTENT);
                *value = le(field, at, 8);
                at += 8;
            }
            if (disk_saturated && (at + 4 > field.size() || le(field, at, 4) != 0)) {
                return std::unexpected(MULTI_DISK);
            }
        } else if (id == UNICODE_PATH_FIELD && len > 5 && field[0] == 1) {
            // Used only while it still describes the stored name (its checksum matches).
            auto unicode = text_of(field.subspan(5));
            if (le(field, 1, 4) == libdeflate_crc32(0, e.raw_name.data(), e.raw_name.size()) &&
                is_valid_utf8(unicode) && unicode.find('\0') == std::string_view::npos) {
                e.unicode_name = unicode;
            }
        }
        extra = extra.subspan(4 + len);
    }
    if (disk_saturated && e.local_header == 0xFFFFFFFF) return std::unexpected(INCONSISTENT);
    return e;
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < END_LEN) return std::unexpected(NOT_A_ZIP);
    // The end record is the last one whose comment fits; a comment may hold its signature too.
    const std::size_t last = bytes.size() - END_LEN;
    const std::size_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
    std::optional<std::size_t> end;
    for (std::size_t at = last + 1; at-- > first;) {
        if (le(bytes, at, 4) == END_SIG && at + END_LEN + le(bytes, at + 20, 2) <= bytes.size()) {
            end = at;
            break;
        }
    }
    if (!end) return std::unexpected(NOT_A_ZIP);
    auto layout = read_layout(bytes, *end);
    if (!layout) return std::unexpected(layout.error());
    if (layout->offset > *end || layout->size > *end - layout->offset) {
        return std::unexpected(INCONSISTENT);
    }
    // Every record takes at least its fixed part: a count past that is a lie, and no reserve
    // may follow it.
    auto directory = bytes.subspan(layout->offset, layout->size);
    if (layout->entries > directory.size() / CENTRAL_LEN) return std::unexpected(INCONSISTENT);
    ZipArchive archive;
    archive.bytes_ = bytes;
    archive.entries_.reserve(layout->entries);
    for (std::uint64_t i = 0; i < layout->entries; ++i) {
        std::size_t used = 0;
        auto entry = read_entry(directory, used);
        if (!entry) return std::unexpected(entry.error());
        archive.entries_.push_back(*entry);
        directory = directory.subspan(used);
    }
    if (!directory.empty()) return std::unexpected(INCONSISTENT);
    return archive;
}

std::expected<ContentInfo, std::string> ZipArchive::content_info(std::uint64_t index) const {
    const auto& e = entries_[index];
    // Engine archives are never encrypted; a raw read would not ask for the password.
    if (e.flags & FLAG_ENCRYPTED) return std::unexpected(NO_PASSWORD);
    // Engine archives are stored or deflated: every other decoder is more code that an
    // untrusted archive could reach.
    if (e.method != METHOD_STORED && e.method != METHOD_DEFLATED) {
        return std::unexpected(METHOD_NOT_SUPPORTED);
    }
    return ContentInfo{e.size, e.compressed_size, e.crc, e.method == METHOD_DEFLATED};
}

std::expected<std::span<const std::uint8_t>, std::string> ZipArchive::stored_bytes(
    std::uint64_t index) const {
    const auto& e = entries_[index];
    const auto at = e.local_header;
    if (at > bytes_.size() || bytes_.size() - at < LOCAL_LEN || le(bytes_, at, 4) != LOCAL_SIG) {
        return std::unexpected(INCONSISTENT);
    }
    const std::uint64_t data = at + LOCAL_LEN + le(bytes_, at + 26, 2) + le(bytes_, at + 28, 2);
    if (data > bytes_.size() || e.compressed_size > bytes_.size() - data) {
        return std::unexpected(INCONSISTENT);
    }
    return bytes_.subspan(data, e.compressed_size);
}

std::expected<ZipEntry, std::string> ZipArchive::open_entry(std::uint64_t index) const {
    auto info = content_info(index);
    if (!info) return std::unexpected(info.error());
    auto stored = stored_bytes(index);
    if (!stored) return std::unexpected(stored.error());
    return ZipEntry(*this, index, *stored, *info);
}

std::expected<std::string, std::string> ZipArchive::name(std::uint64_t index) const {
    const auto& e = entries_[index];
    if (!e.unicode_name.empty()) return std::string(e.unicode_name);
    // Not UTF-8 and not flagged as such (a flagged ill-formed name fails at open): the
    // format's own encoding is code page 437.
    if (is_valid_utf8(e.raw_name)) return std::string(e.raw_name);
    return from_cp437(e.raw_name);
}

bool ZipArchive::is_dir(std::uint64_t index) const {
    const auto& e = entries_[index];
    return e.raw_name.ends_with('/') || e.raw_name.ends_with('\\');
}

std::optional<std::uint32_t> ZipArchive::unix_mode(std::uint64_t index) const {
    const auto& e = entries_[index];
    if (e.host != HOST_UNIX || (e.external_attributes >> 16) == 0) return std::nullopt;
    return e.external_attributes >> 16;
}

// A raw inflate stream (no zlib header), ended with the entry.
struct ZipEntry::Inflater {
    z_stream stream{};
    Inflater() {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

ZipEntry::ZipEntry(const ZipArchive& archive, std::uint64_t index,
                   std::span<const std::uint8_t> stored, const ContentInfo& info)
    : archive_(&archive), index_(index), stored_(stored), info_(info) {
    if (info.deflated) inflater_ = std::make_unique<Inflater>();
}
ZipEntry::ZipEntry(ZipEntry&&) noexcept = default;
ZipEntry& ZipEntry::operator=(ZipEntry&&) noexcept = default;
ZipEntry::~ZipEntry() = default;

std::expected<std::string, std::string> ZipEntry::name() const {
    return archive_->name(index_);
}
bool ZipEntry::is_dir() const {
    return archive_->is_dir(index_);
}
std::optional<std::uint32_t> ZipEntry::unix_mode() const {
    return archive_->unix_mode(index_);
}

std::expected<std::size_t, std::string> ZipEntry::read(std::span<char> buffer) {
    if (ended_ || buffer.empty()) return 0;
    // One byte past the declared size is room enough to tell that the content runs over it.
    const auto room = std::min<std::uint64_t>(buffer.size(), info_.size - delivered_ + 1);
    auto n = unpack(buffer.first(room));
    if (!n) return n;
    if (*n > info_.size - delivered_) return std::unexpected(LARGER_THAN_DECLARED);
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, buffer.data(), *n));
    delivered_ += *n;
    if (*n == 0) return finish();
    return n;
}

// The next bytes of content: stored bytes as they are, or inflated until the stream ends.
std::expected<std::size_t, std::string> ZipEntry::unpack(std::span<char> buffer) {
    if (!inflater_) {
        const auto n = std::min(buffer.size(), stored_.size());
        std::copy_n(stored_.begin(), n, buffer.begin());
        stored_ = stored_.subspan(n);
        return n;
    }
    auto& s = inflater_->stream;
    constexpr std::size_t CHUNK = std::numeric_limits<uInt>::max();
    s.next_in = const_cast<Bytef*>(stored_.data());
    s.avail_in = static_cast<uInt>(std::min(stored_.size(), CHUNK));
    s.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.avail_out = static_cast<uInt>(std::min(buffer.size(), CHUNK));
    const int rc = inflate(&s, Z_NO_FLUSH);
    stored_ = stored_.subspan(std::min(stored_.size(), CHUNK) - s.avail_in);
    const std::size_t produced =
        static_cast<std::size_t>(reinterpret_cast<char*>(s.next_out) - buffer.data());
    if (rc == Z_STREAM_END) {
        inflater_.reset();
        stored_ = {};
        return produced;
    }
    // Output room left and no progress means the stored bytes ran out before the stream ended.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (produced == 0 && s.avail_out > 0)) {
        return std::unexpected(INVALID_COMPRESSED_DATA);
    }
    return produced;
}

std::expected<std::size_t, std::string> ZipEntry::finish() {
    ended_ = true;
    if (delivered_ < info_.size) return std::unexpected(SMALLER_THAN_DECLARED);
    if (crc_ != info_.crc) return std::unexpected(INVALID_CHECKSUM);
    return 0;
}

}  // namespace mirt::bundle_manager
