// parse_osascript_output on arbitrary script output: no crash, the application name is never
// empty ("Unknown" stands for none), names are single trimmed lines, and bounds exist only with
// a positive width and height that fit a signed 32-bit integer.

#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_sandbox.hpp"
#include "mirt/native/window/active.hpp"

namespace {

bool trimmed_line(std::string_view text) {
    if (text.find('\n') != std::string_view::npos) return false;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    return text.empty() || (!space(text.front()) && !space(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view output(reinterpret_cast<const char*>(data), size);
    auto info = mirt::native::window::parse_osascript_output(output);
    if (info.app.empty()) fuzz::violated("an empty application name");
    if (!trimmed_line(info.app) || !trimmed_line(info.title)) {
        fuzz::violated("a name that is not one trimmed line");
    }
    if (info.bounds) {
        auto [x, y, width, height] = *info.bounds;
        (void)x;
        (void)y;
        constexpr auto max = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
        if (width == 0 || height == 0 || width > max || height > max) {
            fuzz::violated("bounds without a positive 32-bit width and height");
        }
    }
    return 0;
}
