#include "mirt/bundle_manager/archive_label.hpp"

#include <fmt/format.h>

#include <array>

#include "mirt/bundle_manager/zip_reader.hpp"
#include "support/utf8.hpp"

namespace mirt::bundle_manager {
namespace {

// A version is a short line; anything longer is not one.
constexpr std::size_t MAX_LABEL_BYTES = 256;

std::expected<std::string, std::string> read_label(ZipArchive& zip, std::uint64_t index) {
    auto entry = zip.open_entry(index);
    if (!entry) return std::unexpected(entry.error());
    std::string text;
    std::array<char, 512> buffer{};
    for (;;) {
        auto got = entry->read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        text.append(buffer.data(), *got);
        if (text.size() > MAX_LABEL_BYTES) return std::unexpected("invalid .mirt-version");
    }
    auto trimmed = std::string(support::trim_white_space(text));
    if (trimmed.empty()) return std::unexpected("invalid .mirt-version");
    return trimmed;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> archive_named_version(
    std::span<const std::uint8_t> archive) {
    auto zip = ZipArchive::open(archive);
    if (!zip) return std::unexpected(zip.error());
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto name = zip->name(i);
        if (!name || *name != VERSION_ENTRY || zip->is_dir(i)) continue;
        auto label = read_label(*zip, i);
        if (!label) return std::unexpected(label.error());
        return std::optional(std::move(*label));
    }
    return std::optional<std::string>();
}

std::expected<void, std::string> check_archive_version(std::span<const std::uint8_t> archive,
                                                       std::string_view version) {
    // An archive that does not open is refused by the extraction with its own text.
    if (!ZipArchive::open(archive)) return {};
    auto named = archive_named_version(archive);
    if (!named) return std::unexpected(named.error());
    if (*named && **named != version) {
        return std::unexpected(
            fmt::format("bundle names version {} but the manifest says {}", **named, version));
    }
    return {};
}

std::expected<void, std::string> require_archive_version(std::span<const std::uint8_t> archive,
                                                         std::string_view version) {
    auto named = archive_named_version(archive);
    if (!named) return std::unexpected(named.error());
    if (!*named) {
        return std::unexpected("the archive names no version; a signed release must hold " +
                               std::string(VERSION_ENTRY));
    }
    return check_archive_version(archive, version);
}

}  // namespace mirt::bundle_manager
