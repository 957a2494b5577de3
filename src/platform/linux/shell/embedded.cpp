#include "platform/linux/shell/embedded.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <utility>

namespace platform::gtk {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
    // One spare byte: a stream that decodes to more than the recorded size is caught too.
    std::string out(file.size + 1, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(file.compressed_size, file.data, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::unexpected(fmt::format("embedded file {} does not decode", file.path));
    }
    if (size != file.size) {
        return std::unexpected(fmt::format("embedded file {} decodes to {} bytes, expected {}",
                                           file.path, size, file.size));
    }
    out.resize(size);
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto ext = path.substr(dot);
        for (const auto& [suffix, type] : types) {
            if (suffix == ext) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace platform::gtk
