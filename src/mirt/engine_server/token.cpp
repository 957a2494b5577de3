#include "mirt/engine_server.hpp"
#include "support/hex.hpp"

namespace mirt::engine_server {

std::expected<std::string, std::string> engine_token() {
    static const std::expected<std::string, std::string> token = [] {
        auto made = support::random_hex(32);
        if (!made)
            return std::expected<std::string, std::string>(
                std::unexpected("engine token: " + made.error()));
        return made;
    }();
    return token;
}

std::expected<std::string, std::string> engine_authorization() {
    auto token = engine_token();
    if (!token) return std::unexpected(token.error());
    return "Authorization: Bearer " + *token;
}

}  // namespace mirt::engine_server
