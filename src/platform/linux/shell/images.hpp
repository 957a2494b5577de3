#pragma once
// The "image:" commands and "resources:close": images decoded or made in memory, held for the
// page that made them under a resource id until it closes them or its document goes away.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace platform::gtk::images {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel, no padding
};

// Widest and highest image accepted, so a small file cannot ask for gigabytes.
inline constexpr int MAX_SIDE = 8192;

// One document's resources. Ids count from 1 and are never reused within a table.
class Resources {
  public:
    std::int64_t add(Image image);
    const Image* find(std::int64_t id) const;
    bool close(std::int64_t id);
    void clear() { images_.clear(); }
    std::size_t size() const { return images_.size(); }

  private:
    std::map<std::int64_t, Image> images_;
    std::int64_t next_ = 1;
};

// PNG, JPEG, GIF, ICO, BMP, … (whatever gdk-pixbuf reads), as RGBA.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes);

// Runs an "image:" command ("new", "from_bytes", …) or "resources:close" (name "close").
// None when the name is not one of them.
std::optional<std::expected<Json, std::string>> command(std::string_view name, const Json& args,
                                                        Resources& resources);
std::expected<Json, std::string> close_resource(const Json& args, Resources& resources);

}  // namespace platform::gtk::images
