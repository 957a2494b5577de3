#include "mirt/engine_server.hpp"
#include "mirt/engine_server/internal.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace mirt::engine_server {

std::expected<HealthEnvelope, std::string> parse_health_envelope(std::string_view body) {
    auto json = support::parse_json_strict(body);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return std::unexpected("the reply is not an object");
    auto data = json->find("data");
    if (data == json->end() || !data->is_object()) return std::unexpected("missing object `data`");
    auto app = support::member<std::string>(*data, "app");
    if (!app) return std::unexpected("missing string `app`");
    HealthEnvelope envelope;
    envelope.data.app = std::move(*app);
    auto version = support::member<std::string>(*data, "bundleVersion");
    if (version) {
        envelope.data.bundle_version = std::move(*version);
    } else if (version.error().kind == support::MemberError::Kind::wrong_type) {
        return std::unexpected("`bundleVersion` is not a string");
    }
    return envelope;
}

namespace detail {

bool health_ready(std::string_view bundle_version) {
    using namespace std::chrono_literals;
    // A fresh client per probe: nothing of a refused or stalled exchange carries over.
    http::ClientOptions options;
    options.request_timeout = 800ms;
    options.use_proxy = false;
    auto client = http::Client::create(options);
    if (!client) return false;
    auto reply = client->get(base_url() + "/api/health");
    if (!reply || !http::is_success(reply->status)) return false;
    auto envelope = parse_health_envelope(reply->body);
    return envelope && envelope->data.app == "mirt" &&
           envelope->data.bundle_version == bundle_version;
}

}  // namespace detail
}  // namespace mirt::engine_server
