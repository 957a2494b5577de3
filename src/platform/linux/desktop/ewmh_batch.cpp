// The window list's facts through XCB on the Xlib connection: every request for every window
// goes out before the first reply is read.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/linux/desktop/ewmh.hpp"
#include "platform/linux/desktop/ewmh_atoms.hpp"
#include "platform/linux/desktop/text.hpp"
#include "support/utf8.hpp"

namespace platform::x11 {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

constexpr std::uint32_t MAX_TEXT_UNITS = 4096;  // 16 KiB, as for single readings
constexpr std::uint32_t MAX_LIST_UNITS = 1024;

// The properties read per window, in this order.
enum Prop : std::size_t { PID, TYPE, STATE, EXTENTS, NET_NAME, PROP_COUNT };

struct Pending {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    std::array<xcb_get_property_cookie_t, PROP_COUNT> props;
};

// A property's reply; none for a missing property or window (the error is dropped here).
XcbPtr<xcb_get_property_reply_t> property_reply(xcb_connection_t* c,
                                                xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_NONE) return nullptr;
    return reply;
}

std::vector<unsigned long> cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    return {values, values + count};
}

std::string_view text(const xcb_get_property_reply_t* reply) {
    return {static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

template <class Reply, class Cookie, class Fetch>
XcbPtr<Reply> reply_of(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<Reply> reply(fetch(c, cookie, &error));
    std::free(error);
    return reply;
}

}  // namespace

std::vector<WindowFacts> Ewmh::facts(std::span<const WindowId> windows) const {
    xcb_connection_t* c = XGetXCBConnection(display_);
    const std::array<std::pair<unsigned long, unsigned long>, PROP_COUNT> wanted = {{
        {atoms_[NET_WM_PID], XA_CARDINAL},
        {atoms_[NET_WM_WINDOW_TYPE], XA_ATOM},
        {atoms_[NET_WM_STATE], XA_ATOM},
        {atoms_[NET_FRAME_EXTENTS], XA_CARDINAL},
        {atoms_[NET_WM_NAME], atoms_[UTF8_STRING]},
    }};
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (WindowId w : windows) {
        const auto id = static_cast<xcb_window_t>(w);
        Pending p{xcb_get_window_attributes(c, id),
                  xcb_get_geometry(c, id),
                  xcb_translate_coordinates(c, id, static_cast<xcb_window_t>(root_), 0, 0),
                  {}};
        for (std::size_t i = 0; i < PROP_COUNT; ++i) {
            const auto units = i == NET_NAME ? MAX_TEXT_UNITS : MAX_LIST_UNITS;
            p.props[i] = xcb_get_property(c, 0, id, static_cast<xcb_atom_t>(wanted[i].first),
                                          static_cast<xcb_atom_t>(wanted[i].second), 0, units);
        }
        pending.push_back(p);
    }

    std::vector<WindowFacts> out(windows.size());
    for (std::size_t n = 0; n < windows.size(); ++n) {
        const Pending& p = pending[n];
        WindowFacts& f = out[n];
        f.id = windows[n];
        auto attributes = reply_of<xcb_get_window_attributes_reply_t>(
            c, p.attributes, xcb_get_window_attributes_reply);
        auto geometry = reply_of<xcb_get_geometry_reply_t>(c, p.geometry, xcb_get_geometry_reply);
        auto origin = reply_of<xcb_translate_coordinates_reply_t>(c, p.origin,
                                                                  xcb_translate_coordinates_reply);
        std::array<XcbPtr<xcb_get_property_reply_t>, PROP_COUNT> props;
        for (std::size_t i = 0; i < PROP_COUNT; ++i) props[i] = property_reply(c, p.props[i]);

        f.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (geometry && origin) {
            f.bounds =
                with_frame(Rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height},
                           cardinals(props[EXTENTS].get()));
        }
        if (auto pid = cardinals(props[PID].get());
            !pid.empty() && pid[0] > 0 && pid[0] <= 0x7FFF'FFFF) {
            f.pid = static_cast<std::int32_t>(pid[0]);
        }
        f.layer = layer_of(cardinals(props[TYPE].get()), cardinals(props[STATE].get()));
        if (props[NET_NAME] && props[NET_NAME]->format == 8) {
            f.title = mirt::support::decode_utf8_lossy(text(props[NET_NAME].get()));
        }
    }

    // Rarer gaps, only for windows that will be listed: the legacy name, the server's pid.
    std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> names;
    for (std::size_t n = 0; n < out.size(); ++n) {
        if (!out[n].viewable || !out[n].layer || out[n].title) continue;
        names.emplace_back(
            n, xcb_get_property(c, 0, static_cast<xcb_window_t>(out[n].id), XCB_ATOM_WM_NAME,
                                XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_TEXT_UNITS));
    }
    for (auto [n, cookie] : names) {
        if (auto reply = property_reply(c, cookie)) {
            out[n].title = decode_text(reply->type, reply->format, text(reply.get()));
        }
    }
    for (auto& f : out) {
        if (f.viewable && f.layer && !f.pid) f.pid = connection_pid(f.id);
    }
    return out;
}

}  // namespace platform::x11
