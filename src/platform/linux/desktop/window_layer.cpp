#include "platform/linux/desktop/window_layer.hpp"

namespace platform::x11 {
namespace {

constexpr std::int64_t NORMAL = 0;
constexpr std::int64_t FLOATING = 3;
constexpr std::int64_t DOCK = 20;
constexpr std::int64_t STATUS = 25;
constexpr std::int64_t POPUP_MENU = 101;
constexpr std::int64_t DRAGGING = 500;

}  // namespace

std::optional<std::int64_t> window_layer(std::span<const WindowType> types, bool above) {
    for (WindowType type : types) {
        switch (type) {
            case WindowType::desktop:
                return std::nullopt;
            case WindowType::normal:
            case WindowType::dialog:
                return above ? FLOATING : NORMAL;
            case WindowType::toolbar:
            case WindowType::menu:
            case WindowType::utility:
            case WindowType::splash:
                return FLOATING;
            case WindowType::dock:
                return DOCK;
            case WindowType::tooltip:
            case WindowType::notification:
                return STATUS;
            case WindowType::dropdown_menu:
            case WindowType::popup_menu:
            case WindowType::combo:
                return POPUP_MENU;
            case WindowType::dnd:
                return DRAGGING;
            case WindowType::unknown:
                break;  // a type this mapping does not know: try the next preference
        }
    }
    return above ? FLOATING : NORMAL;
}

}  // namespace platform::x11
