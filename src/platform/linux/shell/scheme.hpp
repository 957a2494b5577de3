#pragma once
// The custom scheme that serves the embedded frontend: mirt://localhost/<file>.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace platform::gtk {

inline constexpr std::string_view SCHEME = "mirt";
inline constexpr std::string_view SCHEME_HOST = "localhost";

// Serves the embedded files under the scheme in this context, marked secure and CORS-enabled.
void register_embedded_scheme(WebKitWebContext* context);

// An absolute address unchanged; a relative one ("index.html") inside the embedded frontend.
std::string resolve_window_url(std::string_view url);

}  // namespace platform::gtk
