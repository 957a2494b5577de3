// The install id and the rollout buckets.

#include "mirt/bundle_manager/rollout.hpp"

#include "mirt/bundle_manager/store.hpp"
#include "mirt/crypto.hpp"
#include "support/atomic_file.hpp"
#include "support/hex.hpp"
#include "support/os_error.hpp"

namespace mirt::bundle_manager {
namespace {

bool is_id(std::string_view text) {
    return text.size() == 32 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> install_id(Store& store) {
    std::lock_guard lock(store.INSTALL_ID_MUTEX);
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    auto file = *data / INSTALL_ID_FILE;
    if (auto kept = support::read_file(file); kept && is_id(*kept)) return *kept;
    auto made = support::random_hex(16);
    if (!made) return std::unexpected(made.error());
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
    if (ec) return std::unexpected("create data dir: " + support::os_error_text(ec));
    if (auto written = support::write_file_atomic(file, *made); !written) {
        return std::unexpected(written.error());
    }
    return made;
}

unsigned rollout_bucket(std::string_view id, std::string_view version) {
    std::string input = std::string(id) + "/" + std::string(version);
    std::string digest =
        crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
    // The first 8 hex digits as a number: uniform enough over 100 buckets.
    return static_cast<unsigned>(std::stoul(digest.substr(0, 8), nullptr, 16) % 100);
}

bool in_rollout(Store& store, std::string_view version, unsigned percent) {
    if (percent >= 100) return true;
    auto id = install_id(store);
    return id && rollout_bucket(*id, version) < percent;
}

}  // namespace mirt::bundle_manager
