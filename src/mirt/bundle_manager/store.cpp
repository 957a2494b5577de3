#include "mirt/bundle_manager/store.hpp"

#include "mirt/config.hpp"
#include "mirt/support/os_error.hpp"
#include "platform/system.hpp"

namespace mirt::bundle_manager {

std::mutex BUNDLE_OP;

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto base = platform::data_dir();
    if (!base) return std::unexpected("Could not resolve app data directory");
    return *base / config::IDENTIFIER;
}

std::expected<std::filesystem::path, std::string> bundles_root() {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    auto root = *data / "bundles";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return std::unexpected("create bundles dir: " + support::os_error_text(ec));
    return root;
}

}  // namespace mirt::bundle_manager
