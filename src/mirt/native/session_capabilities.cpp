#include "mirt/native/session_capabilities.hpp"

#include "platform/desktop.hpp"

namespace mirt::native::session {

support::Json get_session_capabilities(platform::Desktop& desktop) {
    const platform::SessionCapabilities capabilities = desktop.session_capabilities();
    support::Json json = support::Json::object();
    json["session"] = capabilities.session;
    json["frontWindow"] = capabilities.front_window;
    json["idle"] = capabilities.idle;
    json["inputCounts"] = capabilities.input_counts;
    json["reason"] =
        capabilities.reason ? support::Json(*capabilities.reason) : support::Json(nullptr);
    return json;
}

}  // namespace mirt::native::session
