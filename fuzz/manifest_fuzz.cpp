// parse_manifest on arbitrary text: no crash and no exception out of it, and an accepted
// manifest has what the update check relies on.

#include <cstdint>
#include <string_view>

#include "fuzz_sandbox.hpp"
#include "mirt/bundle_manager/ota.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = mirt::bundle_manager::parse_manifest(text);
    if (manifest) {
        // Every required key is present in the text that was accepted.
        for (std::string_view key : {"\"version\"", "\"url\"", "\"sha256\"", "\"signature\""}) {
            if (text.find(key) == std::string_view::npos &&
                text.find('\\') == std::string_view::npos) {
                fuzz::violated("accepted a manifest without " + std::string(key));
            }
        }
    } else if (manifest.error().empty()) {
        fuzz::violated("rejected a manifest without saying why");
    }
    return 0;
}
