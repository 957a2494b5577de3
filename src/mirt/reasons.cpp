#include "mirt/reasons.hpp"

#include <array>
#include <utility>

namespace mirt::reasons {

std::string_view classify(std::string_view failure, std::string_view otherwise) {
    // Most specific first: a download failure may wrap a signature or version failure.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> marks = {{
        {"Ed25519 verification failed", SIGNATURE_INVALID},
        {"SHA-256 mismatch", SIGNATURE_INVALID},
        {"Invalid signature hex", SIGNATURE_INVALID},
        {"Signature must be 64 bytes", SIGNATURE_INVALID},
        {"bundle names version", VERSION_MISMATCH},
        {"bundle download too slow", DOWNLOAD_TOO_SLOW},
        {"bundle exceeds", DOWNLOAD_TOO_LARGE},
        {"Couldn't download the Mirt engine", DOWNLOAD_FAILED},
        {"bundle download", DOWNLOAD_FAILED},
    }};
    for (const auto& [mark, reason] : marks) {
        if (failure.find(mark) != std::string_view::npos) return reason;
    }
    return otherwise;
}

}  // namespace mirt::reasons
