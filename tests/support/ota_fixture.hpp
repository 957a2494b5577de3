#pragma once
// A test fixture for update tests: a private application data directory, a running loopback
// update server that the update checks use, captured log records, the bundle store's state, and
// helpers that put bundles in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "support/log.hpp"
#include "support/signer.hpp"
#include "support/test_env.hpp"
#include "support/update_server.hpp"
#include "support/zip_builder.hpp"

namespace mirt::test {

class OtaFixture : public ::testing::Test {
  protected:
    IsolatedHome home;
    UpdateServer server;
    bundle_manager::Store store;
    UseUpdateServer use{server, store};
    log::Capture logs;

    static ZipBytes engine(const std::string& version) {
        return make_engine_archive({{"server.js", "// engine " + version + "\n"}});
    }
    Bundle install(const std::string& version, bool activate) {
        return bundle_manager::install_zip(store.lock(), version, engine(version), activate,
                                           ignore_progress)
            .value();
    }
    // Names in the bundles root, sorted.
    std::vector<std::string> bundle_dirs() const {
        std::vector<std::string> names;
        auto root = home.data_dir() / "bundles";
        if (!std::filesystem::exists(root)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<std::string> active_version() const {
        auto a = bundle_manager::active_bundle();
        return a ? std::optional(a->version) : std::nullopt;
    }
    std::optional<std::string> pending_version() const {
        auto p = bundle_manager::pending_bundle();
        return p ? std::optional(p->version) : std::nullopt;
    }
    std::vector<std::string> messages(spdlog::level::level_enum level) const {
        return logs.messages(level, log::BUNDLE_MANAGER);
    }
};

}  // namespace mirt::test
