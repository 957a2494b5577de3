#include "platform/linux/shell/buttons.hpp"

#include <array>
#include <vector>

namespace platform::gtk {
namespace {

constexpr std::array<std::string_view, 3> BUTTONS = {"close", "minimize", "maximize"};

// The window buttons one side of a layout names, in order; other items (menu, icon) are left
// out, since the floating bar has no title bar to hold them.
std::vector<std::string_view> buttons_of(std::string_view side) {
    std::vector<std::string_view> found;
    while (!side.empty()) {
        auto comma = side.find(',');
        auto item = side.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        for (auto button : BUTTONS) {
            if (item == button) found.push_back(button);
        }
        if (comma == std::string_view::npos) break;
        side.remove_prefix(comma + 1);
    }
    return found;
}

bool has_close(const std::vector<std::string_view>& buttons) {
    for (auto button : buttons) {
        if (button == "close") return true;
    }
    return false;
}

std::string joined(const std::vector<std::string_view>& buttons) {
    std::string text;
    for (auto button : buttons) {
        if (!text.empty()) text += ',';
        text += button;
    }
    return text;
}

}  // namespace

ButtonsPlacement buttons_placement(std::string_view decoration_layout) {
    auto colon = decoration_layout.find(':');
    auto left = buttons_of(decoration_layout.substr(0, colon));
    auto right = colon == std::string_view::npos ? std::vector<std::string_view>{}
                                                 : buttons_of(decoration_layout.substr(colon + 1));
    if (left.empty() && right.empty()) return {false, "close,minimize,maximize:"};
    bool at_end = left.empty() || (!right.empty() && has_close(right) && !has_close(left));
    return at_end ? ButtonsPlacement{true, ":" + joined(right)}
                  : ButtonsPlacement{false, joined(left) + ":"};
}

}  // namespace platform::gtk
