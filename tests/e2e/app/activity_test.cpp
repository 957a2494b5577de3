// Recording from end to end in the whole application: the user works the engine page's switch,
// the page asks the shell through the bridge, and input made with xdotool in another application
// reaches the engine as activity buckets and window samples (read back from GET /api/activity)
// only while the switch is on.

#include <fstream>

#include "e2e/app/mirt_fixture.hpp"

namespace mirt::e2e {
namespace {

constexpr const char* FRONT = "mirt-e2e-front";

constexpr const char* SWITCH_STATE = R"JS(
    const input = document.getElementById('tracking');
    const state = document.getElementById('tracking-state');
    return input && !input.disabled && state ? state.textContent : '';)JS";

class ActivityTest : public MirtTest {
  protected:
    std::string switch_state() {
        return web->execute(SWITCH_STATE).value_or(Json("")).get<std::string>();
    }

    // Clicks the page's recording switch, as the user would, and waits for the page to show the
    // state the shell answered.
    void flip_switch_to(const std::string& wanted) {
        ASSERT_TRUE(web->execute("document.getElementById('tracking').click();"));
        ASSERT_TRUE(eventually([&] { return switch_state() == wanted; }, 10s))
            << web->execute("return document.getElementById('tracking-error').textContent;")
                   .value_or(Json())
                   .dump();
    }

    // Bucket snapshots the engine has stored so far. Each snapshot of the open bucket is one more
    // line in the engine's day file; its API shows only the latest, so arrivals are seen here.
    std::size_t bucket_posts() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(*home / "data", error)) {
            if (entry.path().extension() != ".jsonl") continue;
            std::ifstream file(entry.path());
            for (std::string line; std::getline(file, line);) {
                if (line.starts_with(R"({"bucket")")) ++count;
            }
        }
        return count;
    }

    // Waits until `more` snapshots beyond those stored now have arrived.
    bool further_bucket_posts(std::size_t more) {
        const std::size_t now = bucket_posts();
        return eventually([&] { return bucket_posts() >= now + more; }, 15s * more);
    }

    // Typing and mouse moves in whatever window has the focus.
    static void work(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            xdotool({"key", "a"});
            xdotool({"mousemove_relative", "--", i % 2 ? "-20" : "20", "12"});
            std::this_thread::sleep_for(500ms);  // presses are told apart after 0.35 s
        }
    }
};

std::int64_t total(const Json& activity, const char* member) {
    return activity.is_object() ? activity["totals"][member].get<std::int64_t>() : -1;
}

bool has_window(const Json& activity, const std::string& app, const std::string& title) {
    if (!activity.is_object()) return false;
    return std::ranges::any_of(activity["windows"], [&](const Json& w) {
        return w["app"] == app && w["windowTitle"] == title;
    });
}

TEST_F(ActivityTest, RecordingSwitchOnThePageDecidesWhatReachesTheEngine) {
    auto front = display->launch({"xlogo", "-title", FRONT, "-geometry", "400x300+300+200"});
    ASSERT_TRUE(front) << front.error();
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto front_id = visible_window(FRONT);
    ASSERT_TRUE(front_id);
    xdotool({"windowactivate", "--sync", *front_id});
    ASSERT_TRUE(eventually([&] { return active_window() == *front_id; }));
    ASSERT_TRUE(eventually([&] { return switch_state() == "Off"; }, 30s));

    // Off: the open bucket still reaches the engine every ~10 s, with nothing counted in it.
    work(4);
    ASSERT_TRUE(further_bucket_posts(1));
    Json off = activity();
    EXPECT_GE(total(off, "buckets"), 1) << off.dump();
    EXPECT_EQ(total(off, "keyboardCount"), 0) << off.dump();
    EXPECT_EQ(total(off, "mouseCount"), 0) << off.dump();
    EXPECT_EQ(off["windows"], Json::array()) << off.dump();

    // On: typing and moving are counted, and the application in front is recorded.
    ASSERT_NO_FATAL_FAILURE(flip_switch_to("On"));
    work(6);
    EXPECT_TRUE(eventually(
        [&] {
            Json on = activity();
            return total(on, "keyboardCount") > 0 && total(on, "mouseCount") > 0 &&
                   has_window(on, "XLogo", FRONT);
        },
        30s))
        << activity().dump();

    // Off again. A snapshot posted just before the switch may still be on its way: the second
    // one after it holds everything counted while on. From then on, input changes nothing.
    ASSERT_NO_FATAL_FAILURE(flip_switch_to("Off"));
    ASSERT_TRUE(further_bucket_posts(2));
    Json before = activity();
    work(4);
    ASSERT_TRUE(further_bucket_posts(1));
    Json after = activity();
    EXPECT_EQ(after["totals"], before["totals"]);
    EXPECT_EQ(after["windows"], before["windows"]);
    front->stop();
}

}  // namespace
}  // namespace mirt::e2e
