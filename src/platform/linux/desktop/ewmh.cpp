#include "platform/linux/desktop/ewmh.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "platform/linux/desktop/ewmh_atoms.hpp"
#include "platform/linux/desktop/text.hpp"
#include "support/utf8.hpp"

namespace platform::x11 {
namespace {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

constexpr std::array<const char*, FIRST_TYPE + static_cast<std::size_t>(WindowType::unknown)>
    ATOM_NAMES = {
        "_NET_ACTIVE_WINDOW",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_WM_PID",
        "_NET_WM_NAME",
        "UTF8_STRING",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_STATE",
        "_NET_WM_STATE_ABOVE",
        "_NET_FRAME_EXTENTS",
        "WM_STATE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_UTILITY",
        "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_DND",
};

// Names longer than this are cut (and the cut mended by valid_utf8).
constexpr long MAX_TEXT_UNITS = 4096;  // 16 KiB
constexpr long MAX_LIST_UNITS = 1 << 16;

struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    XPtr<unsigned char> data;
};

// A property of any type (AnyPropertyType) or of the one asked for; none when absent.
std::optional<Property> read_property(Display* d, Window w, Atom name, Atom type, long max_units) {
    Property p;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d, w, name, 0, max_units, False, type, &p.type, &p.format, &p.count,
                           &after, &raw) != Success) {
        return std::nullopt;
    }
    p.data.reset(raw);
    if (p.type == 0 || !p.data) return std::nullopt;  // the property does not exist
    if (type != AnyPropertyType && p.type != type) return std::nullopt;
    return p;
}

// Format-32 items arrive as C longs whatever the server's word size.
std::vector<unsigned long> longs(const std::optional<Property>& p) {
    if (!p || p->format != 32) return {};
    auto* items = reinterpret_cast<const unsigned long*>(p->data.get());
    return {items, items + p->count};
}

std::string_view bytes(const Property& p) {
    if (p.format != 8) return {};
    return {reinterpret_cast<const char*>(p.data.get()), p.count};
}

}  // namespace

Ewmh::Ewmh(Display* display)
    : display_(display), root_(DefaultRootWindow(display)), atoms_(ATOM_NAMES.size()) {
    XInternAtoms(display_, const_cast<char**>(ATOM_NAMES.data()),
                 static_cast<int>(ATOM_NAMES.size()), False, atoms_.data());
    // Client ids (and with them pids) came with X-Resource 1.2.
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    has_xres_ = XResQueryExtension(display_, &event_base, &error_base) &&
                XResQueryVersion(display_, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));
}

std::optional<WindowId> Ewmh::active_window() const {
    auto items = longs(read_property(display_, root_, atoms_[NET_ACTIVE_WINDOW], XA_WINDOW, 1));
    if (items.empty() || items[0] == 0) return std::nullopt;
    return items[0];
}

std::vector<WindowId> Ewmh::clients_front_to_back() const {
    auto items = longs(read_property(display_, root_, atoms_[NET_CLIENT_LIST_STACKING], XA_WINDOW,
                                     MAX_LIST_UNITS));
    std::reverse(items.begin(), items.end());  // the property lists bottom to top
    return items;
}

bool Ewmh::has_wm_state(WindowId window) const {
    return read_property(display_, window, atoms_[WM_STATE], AnyPropertyType, 1).has_value();
}

WindowId Ewmh::client_of(WindowId window) const {
    if (window == 0 || window == root_) return window;
    for (Window w = window; w != 0 && w != root_;) {
        if (has_wm_state(w)) return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &n)) break;
        XPtr<Window> owned(children);
        w = parent;
    }
    // A frame window (reparenting managers) holds the client as a child.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &n)) {
        XPtr<Window> owned(children);
        for (unsigned int i = 0; i < n; ++i) {
            if (has_wm_state(children[i])) return children[i];
        }
    }
    return window;
}

std::optional<WindowId> Ewmh::focus_client() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // PointerRoot (1) and None (0) name no window.
    if (focus == 0 || focus == PointerRoot || focus == root_) return std::nullopt;
    return client_of(focus);
}

std::optional<std::int32_t> Ewmh::pid(WindowId window) const {
    auto items = longs(read_property(display_, window, atoms_[NET_WM_PID], XA_CARDINAL, 1));
    if (items.empty() || items[0] == 0 ||
        items[0] > static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max())) {
        return connection_pid(window);
    }
    return static_cast<std::int32_t>(items[0]);
}

std::optional<std::int32_t> Ewmh::connection_pid(WindowId window) const {
    if (!has_xres_) return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display_, 1, &spec, &count, &ids) != Success) return std::nullopt;
    std::optional<std::int32_t> pid;
    for (long i = 0; i < count && !pid; ++i) {
        // -1 for clients the server cannot see a process of (remote connections).
        if (pid_t p = XResGetClientPid(&ids[i]); p > 0) pid = static_cast<std::int32_t>(p);
    }
    XResClientIdsDestroy(count, ids);
    return pid;
}

std::optional<std::string> Ewmh::utf8_property(WindowId window, unsigned long property) const {
    auto p = read_property(display_, window, property, atoms_[UTF8_STRING], MAX_TEXT_UNITS);
    if (!p || p->format != 8) return std::nullopt;
    return mirt::support::decode_utf8_lossy(bytes(*p));
}

std::optional<std::string> Ewmh::legacy_name(WindowId window) const {
    auto p = read_property(display_, window, XA_WM_NAME, AnyPropertyType, MAX_TEXT_UNITS);
    if (!p) return std::nullopt;
    return decode_text(p->type, p->format, bytes(*p));
}

std::optional<std::string> Ewmh::decode_text(unsigned long type, int format,
                                             std::string_view text) const {
    if (format != 8) return std::nullopt;
    if (type == XA_STRING) return latin1_to_utf8(text);
    if (type == atoms_[UTF8_STRING]) return mirt::support::decode_utf8_lossy(text);
    // COMPOUND_TEXT and other encodings: let Xlib convert.
    std::string copy(text);
    XTextProperty property{reinterpret_cast<unsigned char*>(copy.data()), type, format,
                           copy.size()};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display_, &property, &list, &count) < Success || !list) {
        return std::nullopt;
    }
    std::string joined;
    for (int i = 0; i < count; ++i) joined += list[i];
    XFreeStringList(list);
    return mirt::support::decode_utf8_lossy(joined);
}

std::optional<std::string> Ewmh::title(WindowId window) const {
    if (auto name = utf8_property(window, atoms_[NET_WM_NAME])) return name;
    return legacy_name(window);
}

std::optional<std::string> Ewmh::class_name(WindowId window) const {
    auto names = wm_class(window);
    if (!names) return std::nullopt;
    return names->second;
}

std::optional<std::pair<std::string, std::string>> Ewmh::wm_class(WindowId window) const {
    // WM_CLASS is two consecutive NUL-terminated strings: instance, then class.
    auto p = read_property(display_, window, XA_WM_CLASS, XA_STRING, MAX_TEXT_UNITS);
    if (!p || p->format != 8) return std::nullopt;
    std::string_view all = bytes(*p);
    auto nul = all.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view cls = all.substr(nul + 1);
    cls = cls.substr(0, cls.find('\0'));
    if (cls.empty()) return std::nullopt;
    return std::pair{latin1_to_utf8(all.substr(0, nul)), latin1_to_utf8(cls)};
}

std::optional<std::int64_t> Ewmh::layer_of(std::span<const unsigned long> type_atoms,
                                           std::span<const unsigned long> state_atoms) const {
    std::vector<WindowType> types;
    const auto first = atoms_.begin() + FIRST_TYPE;
    for (unsigned long atom : type_atoms) {
        auto it = std::find(first, atoms_.end(), atom);
        types.push_back(it == atoms_.end() ? WindowType::unknown
                                           : static_cast<WindowType>(it - first));
    }
    bool above = std::find(state_atoms.begin(), state_atoms.end(), atoms_[NET_WM_STATE_ABOVE]) !=
                 state_atoms.end();
    return window_layer(types, above);
}

// _NET_FRAME_EXTENTS is left, right, top, bottom.
Rect with_frame(Rect client, std::span<const unsigned long> extents) {
    if (extents.size() != 4) return client;
    const auto side = [&](std::size_t i) { return static_cast<std::int64_t>(extents[i] & 0xFFFF); };
    return {client.x - side(0), client.y - side(2), client.width + side(0) + side(1),
            client.height + side(2) + side(3)};
}

std::optional<std::pair<int, int>> Ewmh::pointer() const {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
        return std::nullopt;  // the pointer is on another screen
    }
    return std::pair{root_x, root_y};
}

}  // namespace platform::x11
