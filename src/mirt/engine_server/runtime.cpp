#include <cstdlib>
#include <system_error>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/private_dir.hpp"
#include "support/utf8.hpp"

namespace mirt::engine_server {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> step(const std::error_code& ec, std::string_view what,
                                          const fs::path& result) {
    if (ec) return std::unexpected(std::string(what) + ": " + support::os_error_text(ec));
    return result;
}

// Copies through node.partial so a cut-short copy never stands as runtime/node.
std::expected<fs::path, std::string> install_copy(const fs::path& runtime, const fs::path& dir) {
    fs::path target = dir / "node";
    fs::path partial = dir / "node.partial";
    std::error_code ec;
    fs::copy_file(runtime, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) return step(ec, "copy Node runtime", target);
    fs::permissions(partial, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return step(ec, "chmod Node runtime", target);
    fs::rename(partial, target, ec);
    if (ec) return step(ec, "install Node runtime", target);
    log::get(log::ENGINE_SERVER)
        ->info("copied bundled Node out of the app bundle \u2192 {}", target.string());
    return target;
}

}  // namespace

std::filesystem::path bundled_runtime(const std::optional<std::filesystem::path>& exe) {
    if (exe && exe->has_parent_path()) {
        for (const auto& dir : platform::app_file_dirs(*exe)) {
            fs::path candidate = dir / "node";
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
    }
    log::get(log::ENGINE_SERVER)
        ->warn("bundled Node.js runtime not found; falling back to `node` on PATH");
    return "node";
}

std::expected<std::filesystem::path, std::string> node_for_spawn(const fs::path& runtime) {
    if (!platform::runs_from_private_copy(runtime)) return runtime;
    auto home = bundle_manager::app_data_dir();
    if (!home) return std::unexpected(home.error());
    fs::path dir = *home / "runtime";
    if (auto made = support::make_private_dir(dir); !made) {
        return std::unexpected("create runtime dir: " + made.error());
    }

    // Same size counts as the same runtime: comparing contents would cost a full read per start.
    std::error_code shipped_ec, copy_ec;
    auto shipped_size = fs::file_size(runtime, shipped_ec);
    auto copy_size = fs::file_size(dir / "node", copy_ec);
    if (!shipped_ec && !copy_ec && shipped_size == copy_size) return dir / "node";
    return install_copy(runtime, dir);
}

std::string server_path(const fs::path& runtime) {
    const char* value = std::getenv("PATH");
    std::string inherited = value && support::is_valid_utf8(value) ? value : "";
    fs::path dir = runtime.parent_path();
    if (dir.empty()) return inherited;
    return dir.string() + ":" + inherited;
}

}  // namespace mirt::engine_server
