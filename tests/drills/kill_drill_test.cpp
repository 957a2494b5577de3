// The bundle store under SIGKILL: installation, activation and pruning killed at random points,
// a hundred times each. Whatever point the kill lands on, the next start finds a complete active
// bundle (every file of its version, nothing else), and a pending bundle is complete too.

#include "drills/kill_drill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/seed.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "support/test_env.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirt::bundle_manager;
using mirt::Bundle;
using mirt::drill::Files;

constexpr int RUNS = 100;

class KillDrill : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* version : {"1.0.0", "2.0.0", "3.0.0"}) {
            versions[version] = mirt::drill::engine_files(version);
            archives[version] = mirt::test::make_engine_archive(versions[version]);
        }
    }

    Bundle install(const std::string& version, bool activate) {
        auto bundle =
            install_zip(store.lock(), version, archives[version], activate, mirt::ignore_progress);
        if (!bundle) throw std::runtime_error(bundle.error());
        return *bundle;
    }

    void expect_complete(const Bundle& bundle) {
        ASSERT_TRUE(versions.contains(bundle.version)) << bundle.version;
        bool foreign = false;
        auto tree = mirt::drill::tree_of(bundle.dir, &foreign);
        EXPECT_FALSE(foreign) << bundle.dir;
        const auto& expected = versions[bundle.version];
        EXPECT_TRUE(tree == expected) << bundle.dir << " holds " << tree.size() << " files, "
                                      << expected.size() << " expected, or other content";
    }

    // What the next start finds.
    void expect_next_start_works() {
        auto active = active_bundle();
        ASSERT_TRUE(active) << "no active bundle";
        expect_complete(*active);
        if (auto pending = pending_bundle()) expect_complete(*pending);
        auto started = startup_bundle(store, std::nullopt, mirt::ignore_progress);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(*started, *active);
    }

    // Kills `op` at a random moment within its usual duration, RUNS times; `reset` restores
    // the prepared store after each run (leftovers of the killed run stay where they are).
    void drill(const std::function<void()>& op, const std::function<void()>& reset) {
        // The usual duration, each time from the prepared store (median of three).
        std::vector<long> runs;
        for (int i = 0; i < 3; ++i) {
            reset();
            runs.push_back(mirt::drill::duration_in_child(op).count());
        }
        reset();
        std::sort(runs.begin(), runs.end());
        std::chrono::microseconds duration(runs[1]);
        std::uniform_int_distribution<long> delay(0, duration.count());
        int killed = 0;
        for (int run = 0; run < RUNS; ++run) {
            if (mirt::drill::kill_during(op, std::chrono::microseconds(delay(random)))) ++killed;
            SCOPED_TRACE("run " + std::to_string(run));
            expect_next_start_works();
            if (post_kill_check) post_kill_check();
            if (HasFailure()) return;
            reset();
        }
        // Kills that mostly land after the end would prove nothing.
        EXPECT_GE(killed, RUNS / 4) << "the operation takes " << duration.count() << " us";
        std::printf("%d of %d runs killed mid-operation (%ld us operation)\n", killed, RUNS,
                    static_cast<long>(duration.count()));
    }

    // What else the next start must find after a kill.
    std::function<void()> post_kill_check;
    mirt::test::IsolatedHome home;
    mirt::bundle_manager::Store store;
    std::map<std::string, Files> versions;
    std::map<std::string, mirt::test::ZipBytes> archives;
    std::mt19937_64 random = mirt::drill::drill_random();
};

TEST_F(KillDrill, InstallZip) {
    Bundle v1 = install("1.0.0", true);
    bool activate = true;
    drill(
        [&] {
            (void)install_zip(store.lock(), "2.0.0", archives["2.0.0"], activate,
                              mirt::ignore_progress);
        },
        [&] {
            ASSERT_TRUE(write_active(v1.version, v1.dir));
            clear_pending();
            activate = !activate;  // alternately as the active and as the pending bundle
        });
    // A later installation clears whatever the killed ones left behind.
    Bundle v2 = install("2.0.0", true);
    expect_complete(v2);
    EXPECT_EQ(active_bundle(), v2);
    EXPECT_FALSE(fs::exists(bundles_root().value() / "staging"));
}

// The switch: wherever it is killed, a start on the new version finds it on probation with the
// way back, and the prune after that start keeps the bundle it would roll back to.
TEST_F(KillDrill, ActivatePending) {
    Bundle v1 = install("1.0.0", true);
    Bundle v2 = install("2.0.0", false);
    post_kill_check = [&] {
        if (active_bundle() != v2) return;
        EXPECT_EQ(probation(), (Probation{v2.version, v1}));
        prune_inactive(store, v2);
        EXPECT_TRUE(fs::is_regular_file(v1.dir / "server.js"));
    };
    drill([this] { (void)activate_pending(store); },
          [&] {
              ASSERT_TRUE(write_active(v1.version, v1.dir));
              ASSERT_TRUE(write_pending(v2.version, v2.dir));
              end_probation();
          });
    auto activated = activate_pending(store);
    ASSERT_TRUE(activated) << activated.error();
    EXPECT_EQ(active_bundle(), v2);
    EXPECT_EQ(pending_bundle(), std::nullopt);
}

TEST_F(KillDrill, PruneInactive) {
    // A template of an old bundle outside the bundles root, copied back in before every run.
    fs::path old_bundle = home.root() / "old-bundle";
    fs::create_directories(old_bundle);
    ASSERT_TRUE(extract_zip_secure(archives["1.0.0"], old_bundle));
    Bundle running = install("2.0.0", true);
    Bundle pending = install("3.0.0", false);
    fs::path root = bundles_root().value();
    const char* leftovers[] = {"v1.0.0", "v0.9.0", "v0.8.0", "staging"};
    drill([&] { prune_inactive(store, running); },
          [&] {
              for (const char* name : leftovers) {
                  fs::remove_all(root / name);
                  fs::copy(old_bundle, root / name, fs::copy_options::recursive);
              }
          });
    prune_inactive(store, running);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"v2.0.0", "v3.0.0"}));
    EXPECT_EQ(pending_bundle(), pending);
}

}  // namespace
