// parse_health_envelope on arbitrary replies: no crash and no exception out of it.

#include <cstdint>
#include <string_view>

#include "fuzz_sandbox.hpp"
#include "mirt/engine_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto envelope = mirt::engine_server::parse_health_envelope(body);
    if (!envelope && envelope.error().empty()) fuzz::violated("rejected a reply without a reason");
    if (envelope && envelope->data.app == "mirt" && body.find("mirt") == std::string_view::npos &&
        body.find('\\') == std::string_view::npos) {
        fuzz::violated("accepted app \"mirt\" that the reply does not name");
    }
    return 0;
}
