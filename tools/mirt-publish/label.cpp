#include "label.hpp"

#include <zip.h>

#include <span>

#include "mirt/bundle_manager/archive_label.hpp"
#include "mirt/bundle_manager/zip_reader.hpp"
#include "support/atomic_file.hpp"

namespace mirt::publish {
namespace {

using bundle_manager::ZipArchive;

bool holds_server_js(const ZipArchive& zip) {
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto name = zip.name(i);
        if (name && *name == "server.js" && !zip.is_dir(i)) return true;
    }
    return false;
}

std::expected<void, std::string> add_label(const std::filesystem::path& path,
                                           const std::string& version) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("open " + path.string() + ": " + text);
    }
    const std::string content = version + "\n";
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, std::string(bundle_manager::VERSION_ENTRY).c_str(), source,
                                ZIP_FL_ENC_UTF_8) < 0) {
        std::string text = zip_strerror(archive);
        if (source) zip_source_free(source);
        zip_discard(archive);
        return std::unexpected("add .mirt-version: " + text);
    }
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        return std::unexpected("write " + path.string() + ": " + text);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> label_archive(const std::filesystem::path& path,
                                               const std::string& version) {
    auto content = support::read_file(path);
    if (!content)
        return std::unexpected("cannot read archive " + path.string() + ": " + content.error());
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content->data()),
                                        content->size());
    auto zip = ZipArchive::open(bytes);
    if (!zip) return std::unexpected(path.string() + " is not a ZIP archive: " + zip.error());
    if (!holds_server_js(*zip)) return std::unexpected(path.string() + " holds no server.js");
    auto named = bundle_manager::archive_named_version(bytes);
    if (!named) return std::unexpected(path.string() + ": " + named.error());
    if (!*named) return add_label(path, version);
    if (**named != version) {
        return std::unexpected(path.string() + " names version " + **named + " but --version is " +
                               version);
    }
    return {};
}

}  // namespace mirt::publish
