#pragma once
// Files compressed with Brotli into the executable at build time (tools/embed-assets), and their
// decoding. No GTK here: the tables and the decoder are plain data and libbrotlidec.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::gtk {

struct EmbeddedFile {
    std::string_view path;  // "/index.html"
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t size;  // decompressed
};

// The embedded frontend (the launcher page and its icon), served under the custom scheme.
std::span<const EmbeddedFile> frontend_files();
// The application's icons, kept apart so the scheme never serves them.
std::span<const EmbeddedFile> icon_files();

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

// The original bytes. Fails when the data does not decode to exactly the recorded size.
std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

// The MIME type served for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace platform::gtk
