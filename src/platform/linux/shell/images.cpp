#include "platform/linux/shell/images.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/linux/shell/args.hpp"
#include "platform/linux/shell/gobject_ptr.hpp"

namespace platform::gtk::images {
namespace {

using Result = std::expected<Json, std::string>;

// Files larger than this are refused before they are read.
constexpr gsize MAX_FILE_BYTES = 64 * 1024 * 1024;

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer too_large) {
    if (width > MAX_SIDE || height > MAX_SIDE) {
        *static_cast<bool*>(too_large) = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);  // decode nothing big
    }
}

Image from_pixbuf(GdkPixbuf* decoded) {
    auto rgba = gdk_pixbuf_get_has_alpha(decoded)
                    ? retain(decoded)
                    : adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    Image image;
    image.width = gdk_pixbuf_get_width(rgba.get());
    image.height = gdk_pixbuf_get_height(rgba.get());
    const auto row = static_cast<std::size_t>(image.width) * 4;
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    image.rgba.resize(row * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.rgba.data() + row * static_cast<std::size_t>(y),
                    pixels + stride * static_cast<std::size_t>(y), row);
    }
    return image;
}

// An array of integers 0 to 255.
std::expected<std::vector<std::uint8_t>, std::string> byte_array(const Json& args,
                                                                 const char* key) {
    auto it = args.find(key);
    auto bytes = it == args.end() ? std::nullopt : byte_values(*it);
    if (!bytes) {
        return std::unexpected(fmt::format("invalid args: \"{}\" must be an array of bytes", key));
    }
    return std::move(*bytes);
}

Result added(std::expected<Image, std::string> image, Resources& resources) {
    if (!image) return std::unexpected(image.error());
    return Json(resources.add(std::move(*image)));
}

Result make(const Json& args, Resources& resources) {
    auto width = integer_arg(args, "width");
    if (!width) return std::unexpected(width.error());
    auto height = integer_arg(args, "height");
    if (!height) return std::unexpected(height.error());
    if (*width < 1 || *height < 1 || *width > MAX_SIDE || *height > MAX_SIDE) {
        return std::unexpected(fmt::format("image: {}x{} is not a size from 1x1 to {}x{}", *width,
                                           *height, MAX_SIDE, MAX_SIDE));
    }
    auto rgba = byte_array(args, "rgba");
    if (!rgba) return std::unexpected(rgba.error());
    auto expected = static_cast<std::size_t>(*width * *height * 4);
    if (rgba->size() != expected) {
        return std::unexpected(fmt::format("image: {}x{} needs {} RGBA bytes, not {}", *width,
                                           *height, expected, rgba->size()));
    }
    return added(Image{static_cast<int>(*width), static_cast<int>(*height), std::move(*rgba)},
                 resources);
}

Result from_path(const Json& args, Resources& resources) {
    auto arg = string_arg(args, "path");
    if (!arg) return std::unexpected(arg.error());
    const std::string& path = *arg;
    if (!g_path_is_absolute(path.c_str())) {
        return std::unexpected(fmt::format("image: {} is not an absolute path", path));
    }
    GStatBuf st{};
    if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(fmt::format("image: {} is not a readable file", path));
    }
    if (static_cast<gsize>(st.st_size) > MAX_FILE_BYTES) {
        return std::unexpected(fmt::format("image: {} is larger than 64 MiB", path));
    }
    gchar* data = nullptr;
    gsize size = 0;
    GError* raw = nullptr;
    bool read = g_file_get_contents(path.c_str(), &data, &size, &raw);
    GCharPtr owned(data);
    GErrorPtr error(raw);
    if (!read) return std::unexpected(fmt::format("image: {}", error_text(error.get())));
    return added(decode({reinterpret_cast<const std::uint8_t*>(data), size}), resources);
}

const Image* image_of(const Json& args, const Resources& resources, std::string& error) {
    auto rid = integer_arg(args, "rid");
    if (!rid) {
        error = rid.error();
        return nullptr;
    }
    const Image* image = resources.find(*rid);
    if (!image) error = fmt::format("image: no image with resource id {}", *rid);
    return image;
}

}  // namespace

std::int64_t Resources::add(Image image) {
    images_.emplace(next_, std::move(image));
    return next_++;
}

const Image* Resources::find(std::int64_t id) const {
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : &it->second;
}

bool Resources::close(std::int64_t id) {
    return images_.erase(id) > 0;
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected("image: cannot decode: no data");
    auto loader = adopt(gdk_pixbuf_loader_new());
    bool too_large = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
    GError* raw = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
    // A loader is closed before it goes, even after a failed write.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    GErrorPtr error(raw);
    if (too_large) {
        return std::unexpected(fmt::format("image: larger than {}x{}", MAX_SIDE, MAX_SIDE));
    }
    if (!written || !closed) {
        return std::unexpected("image: cannot decode: " + error_text(error.get()));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return std::unexpected("image: cannot decode: no image in the data");
    return from_pixbuf(pixbuf);
}

std::optional<Result> command(std::string_view name, const Json& args, Resources& resources) {
    if (name == "new") return make(args, resources);
    if (name == "from_bytes") {
        auto bytes = byte_array(args, "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        return added(decode(*bytes), resources);
    }
    if (name == "from_path") return from_path(args, resources);
    if (name != "rgba" && name != "size") return std::nullopt;
    std::string error;
    const Image* image = image_of(args, resources, error);
    if (!image) return std::unexpected(error);
    if (name == "size") return Json{{"width", image->width}, {"height", image->height}};
    return Json(image->rgba);
}

std::expected<Json, std::string> close_resource(const Json& args, Resources& resources) {
    auto rid = integer_arg(args, "rid");
    if (!rid) return std::unexpected(rid.error());
    if (!resources.close(*rid)) {
        return std::unexpected(fmt::format("no resource with id {}", *rid));
    }
    return nullptr;
}

}  // namespace platform::gtk::images
