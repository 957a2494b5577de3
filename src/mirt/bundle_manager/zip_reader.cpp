#include "mirt/bundle_manager/zip_reader.hpp"

#include <zip.h>

#include "mirt/bundle_manager/text.hpp"

namespace mirt::bundle_manager {

void ZipEntry::FileCloser::operator()(zip_file* file) const {
    zip_fclose(file);
}
void ZipArchive::ArchiveCloser::operator()(zip* archive) const {
    zip_discard(archive);
}

namespace {

std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    // libzip opens an empty source as a new, empty archive; zero bytes are no ZIP archive.
    if (bytes.empty()) return std::unexpected(error_text(ZIP_ER_NOZIP));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    zip_error_fini(&error);
    ZipArchive out;
    out.archive_.reset(archive);
    return out;
}

std::uint64_t ZipArchive::entry_count() const {
    auto count = zip_get_num_entries(archive_.get(), 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<ContentInfo, std::string> ZipArchive::content_info(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr auto needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || (stat.valid & needed) != needed) {
        return std::unexpected(zip_strerror(archive_.get()));
    }
    // Engine archives are stored or deflated. libzip would also unpack bzip2 and xz,
    // but every other decoder is more code that an untrusted archive could reach.
    if (!(stat.valid & ZIP_STAT_COMP_METHOD) ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
        return std::unexpected(error_text(ZIP_ER_COMPNOTSUPP));
    }
    // Engine archives are never encrypted; a raw read would not ask for the password.
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method != ZIP_EM_NONE) {
        return std::unexpected(error_text(ZIP_ER_NOPASSWD));
    }
    if (!(stat.valid & ZIP_STAT_CRC)) return std::unexpected(error_text(ZIP_ER_INCONS));
    return ContentInfo{stat.size, stat.comp_size, stat.crc, stat.comp_method == ZIP_CM_DEFLATE};
}

std::expected<ZipEntry, std::string> ZipArchive::open_entry(std::uint64_t index, Content content) {
    auto info = content_info(index);
    if (!info) return std::unexpected(info.error());
    ZipEntry entry;
    const zip_flags_t flags = content == Content::raw ? ZIP_FL_COMPRESSED : 0;
    entry.file_.reset(zip_fopen_index(archive_.get(), index, flags));
    if (!entry.file_) return std::unexpected(zip_strerror(archive_.get()));
    entry.archive_ = archive_.get();
    entry.index_ = index;
    entry.declared_size_ = content == Content::raw ? info->compressed_size : info->size;
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &host, &attributes) == 0 &&
        host == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
        entry.unix_mode_ = attributes >> 16;
    }
    return entry;
}

namespace {

std::expected<std::string, std::string> entry_name(zip* archive, std::uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) return std::unexpected(zip_strerror(archive));
    if (is_valid_utf8(raw)) return std::string(raw);
    // Not UTF-8 and not flagged as such (libzip refuses a flagged ill-formed name at open):
    // libzip's guess is code page 437, which it converts.
    const char* decoded = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!decoded) return std::unexpected(zip_strerror(archive));
    return std::string(decoded);
}

bool entry_is_dir(zip* archive, std::uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    std::string_view name = raw ? raw : "";
    return name.ends_with('/') || name.ends_with('\\');
}

}  // namespace

std::expected<std::string, std::string> ZipArchive::name(std::uint64_t index) const {
    return entry_name(archive_.get(), index);
}

bool ZipArchive::is_dir(std::uint64_t index) const {
    return entry_is_dir(archive_.get(), index);
}

std::expected<std::uint64_t, std::string> ZipArchive::declared_size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return std::unexpected(zip_strerror(archive_.get()));
    }
    return stat.size;
}

std::expected<std::string, std::string> ZipEntry::name() const {
    return entry_name(archive_, index_);
}

bool ZipEntry::is_dir() const {
    return entry_is_dir(archive_, index_);
}

std::expected<std::size_t, std::string> ZipEntry::read(std::span<char> buffer) {
    auto n = zip_fread(file_.get(), buffer.data(), buffer.size());
    if (n < 0) {
        // libzip checks the CRC-32 when the data ends: the last read reports a mismatch.
        if (zip_error_code_zip(zip_file_get_error(file_.get())) == ZIP_ER_CRC) {
            return std::unexpected(INVALID_CHECKSUM);
        }
        return std::unexpected(zip_file_strerror(file_.get()));
    }
    // libzip inflates to the end of the deflate stream whatever the declared size says.
    auto count = static_cast<std::uint64_t>(n);
    if (count > declared_size_ - delivered_) return std::unexpected(LARGER_THAN_DECLARED);
    delivered_ += count;
    return static_cast<std::size_t>(count);
}

}  // namespace mirt::bundle_manager
