// What the user decides about recording, in the whole application with its real engine and
// real windows of other programs: hidden titles never reach the engine's day file, the log or
// the page, and a pause, from the tray or the page, records nothing and ends by itself.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "e2e/app/mirt_fixture.hpp"
#include "e2e/app/sni_client.hpp"

namespace mirt::e2e {
namespace {

constexpr const char* PRIVATE_TITLE = "Bank - Mozilla Firefox Private Browsing";
constexpr const char* VAULT_TITLE = "Passwords.kdbx - KeePassXC";
constexpr const char* ORDINARY_TITLE = "mirt-e2e-ordinary";

// Calls a command with arguments in the page; {"value": …} or {"error": text}.
constexpr const char* INVOKE_WITH = R"JS(
    const [cmd, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
    window.__MIRT__.invoke(cmd, args).then((value) => done({ value }), (error) => done({ error }));)JS";

class PrivacyTest : public MirtTest {
  protected:
    // A window sample every half second, so that a pause of a few seconds spans several.
    void SetUp() override {
        extra_env.emplace_back("MIRT_WINDOW_PERIOD_MS", "500");
        MirtTest::SetUp();
    }

    Json call(const std::string& command, const Json& args = Json::object()) {
        auto result = web->execute_async(INVOKE_WITH, Json::array({command, args}));
        EXPECT_TRUE(result) << result.error();
        return result ? *result : Json();
    }

    // Every line the engine wrote to its day files, raw.
    std::string day_files() const {
        std::string all;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(*home / "data", error)) {
            if (entry.path().extension() != ".jsonl") continue;
            std::ifstream file(entry.path());
            all += std::string(std::istreambuf_iterator<char>(file), {});
        }
        return all;
    }
    std::size_t window_lines() const {
        std::istringstream lines(day_files());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.starts_with(R"({"window")");
        return count;
    }

    void start_recording() {
        ASSERT_NO_FATAL_FAILURE(start_on_engine());
        Json on = call("set_tracking_status", {{"enabled", true}});
        ASSERT_EQ(on["value"], true) << on.dump();
    }

    // Brings the window to the front and waits until the engine holds a sample taken of it.
    void record_in_front(const std::string& title, const std::function<bool(const Json&)>& seen) {
        auto id = visible_window(title);
        ASSERT_TRUE(id) << title;
        xdotool({"windowactivate", "--sync", *id});
        ASSERT_TRUE(eventually(
            [&] {
                Json data = activity();
                return data.is_object() && std::ranges::any_of(data["windows"], seen);
            },
            40s))
            << title << ": " << activity().dump();
    }
};

TEST_F(PrivacyTest, HiddenTitlesNeverLeaveTheShellAndOrdinaryOnesAreRecorded) {
    std::vector<test::ChildProcess> windows;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-title", PRIVATE_TITLE},
                                               {"-name", "keepassxc", "-title", VAULT_TITLE},
                                               {"-title", ORDINARY_TITLE}}) {
        std::vector<std::string> argv{"xlogo", "-geometry", "300x200+400+300"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto started = display->launch(argv);
        ASSERT_TRUE(started) << started.error();
        windows.push_back(std::move(*started));
    }
    ASSERT_NO_FATAL_FAILURE(start_recording());

    auto redacted_by = [](const char* rule) {
        return [rule](const Json& w) { return w.value("redacted", "") == rule; };
    };
    ASSERT_NO_FATAL_FAILURE(record_in_front(PRIVATE_TITLE, redacted_by("private-browsing")));
    // The page sees the window in front as the engine does.
    Json front = call("get_active_window")["value"];
    EXPECT_EQ(front["title"], "") << front.dump();
    EXPECT_EQ(front["redacted"], "private-browsing") << front.dump();
    ASSERT_NO_FATAL_FAILURE(record_in_front(VAULT_TITLE, redacted_by("password-managers")));
    ASSERT_NO_FATAL_FAILURE(record_in_front(ORDINARY_TITLE, [](const Json& w) {
        return w["windowTitle"] == ORDINARY_TITLE && !w.contains("redacted");
    }));

    const std::string raw = day_files();
    for (const char* hidden : {"Private Browsing", "Passwords.kdbx", "KeePassXC"}) {
        EXPECT_EQ(raw.find(hidden), std::string::npos) << hidden << " in\n" << raw;
        EXPECT_EQ(log_text("mirt").find(hidden), std::string::npos) << hidden;
    }
    EXPECT_NE(raw.find(ORDINARY_TITLE), std::string::npos) << raw;
    // What was sent is what the page shows, with the rules that fired.
    Json recent = call("get_recent_records")["value"];
    EXPECT_NE(recent.dump().find(ORDINARY_TITLE), std::string::npos);
    EXPECT_EQ(recent.dump().find("Passwords.kdbx"), std::string::npos);
    std::vector<std::string> fired;
    for (const auto& f : recent["firedToday"]) fired.push_back(f["rule"]);
    std::ranges::sort(fired);
    EXPECT_EQ(fired, (std::vector<std::string>{"password-managers", "private-browsing"}));

    // Forgetting everything from the page empties the day files and what the shell shows.
    ASSERT_EQ(call("set_tracking_status", {{"enabled", false}})["value"], false);
    ASSERT_TRUE(web->execute(R"JS(
        document.querySelector('.view-tab[data-view="privacy"]').click();
        document.querySelector('[data-forget="all"]').click();
        document.getElementById('confirm-yes').click();)JS"));
    EXPECT_TRUE(eventually([&] { return day_files().find(ORDINARY_TITLE) == std::string::npos; }))
        << day_files();
    EXPECT_TRUE(eventually([&] {
        return call("get_recent_records")["value"]["records"] == Json::array();
    })) << call("get_recent_records").dump();
    for (auto& w : windows) w.stop();
}

TEST_F(PrivacyTest, APauseFromTheTrayOrThePageRecordsNothingAndEndsByItself) {
    auto front =
        display->launch({"xlogo", "-title", ORDINARY_TITLE, "-geometry", "300x200+400+300"});
    ASSERT_TRUE(front) << front.error();
    ASSERT_NO_FATAL_FAILURE(start_recording());
    auto id = visible_window(ORDINARY_TITLE);
    ASSERT_TRUE(id);
    xdotool({"windowactivate", "--sync", *id});

    // The tray: its menu pauses and resumes, and its tooltip and icon change at once.
    auto host = SniHost::connect(bus->address());
    ASSERT_TRUE(host) << host.error();
    std::string service;
    ASSERT_TRUE(eventually([&] {
        auto items = (*host)->registered_items();
        if (!items || items->empty()) return false;
        service = items->front().substr(0, items->front().find('/'));
        return true;
    }));
    const char* ITEM = "org.kde.StatusNotifierItem";
    auto tooltip = [&] { return (*host)->item_property(service, ITEM, "ToolTip").value_or(""); };
    auto pixmap = [&] { return (*host)->item_property(service, ITEM, "IconPixmap").value_or(""); };
    ASSERT_TRUE(eventually([&] {
        return tooltip().find("Mirt: recording on") != std::string::npos;
    })) << tooltip();
    const std::string recording_icon = pixmap();
    auto menu = (*host)->menu(service);
    ASSERT_TRUE(menu) << menu.error();
    auto item = [&](const std::string& label) {
        auto found = std::ranges::find(*menu, label, &SniMenuEntry::label);
        EXPECT_NE(found, menu->end()) << label;
        return found == menu->end() ? -1 : found->id;
    };
    ASSERT_TRUE((*host)->click(service, item("Pause recording until resumed")));
    EXPECT_TRUE(eventually([&] { return call("get_tracking_state")["value"]["paused"] == true; }));
    EXPECT_NE(tooltip().find("Mirt: recording paused"), std::string::npos) << tooltip();
    EXPECT_NE(pixmap(), recording_icon);
    ASSERT_TRUE((*host)->click(service, item("Resume recording")));
    EXPECT_TRUE(eventually([&] { return call("get_tracking_state")["value"]["paused"] == false; }));
    EXPECT_EQ(pixmap(), recording_icon);

    // The page: a 4 s pause, eight window cycles long; nothing is recorded while it holds, and
    // it ends by itself.
    ASSERT_TRUE(eventually([&] { return window_lines() > 0; }, 30s)) << day_files();
    Json paused = call("pause_tracking", {{"minutes", 4.0 / 60}});
    ASSERT_EQ(paused["value"]["paused"], true) << paused.dump();
    std::this_thread::sleep_for(1s);  // a post that left just before the pause lands
    const std::string before = day_files();
    std::this_thread::sleep_for(2s);  // still a second before the pause ends
    EXPECT_EQ(day_files(), before) << "recorded while paused";
    EXPECT_TRUE(
        eventually([&] { return call("get_tracking_state")["value"]["paused"] == false; }, 10s));
    EXPECT_NE(tooltip().find("Mirt: recording on"), std::string::npos) << tooltip();
    const std::size_t lines = window_lines();
    EXPECT_TRUE(eventually([&] { return window_lines() > lines; }, 30s)) << "never resumed";
    front->stop();
}

// The export goes through the shell's save dialog, GTK's own, driven as a user would: a path
// typed into its name field saves the file there; Escape saves nothing anywhere.
TEST_F(PrivacyTest, TheExportIsSavedWhereTheUserChoosesAndACancelSavesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    const auto chosen = *home / "exports" / "activity.csv";
    std::filesystem::create_directories(chosen.parent_path());
    // What a download leaves anywhere under the private home: its suggested name
    // ("mirt-activity-<day>.csv") or WebKit's partial file.
    auto downloaded = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home->path())) {
            const std::string name = entry.path().filename().string();
            if (entry.path() != chosen &&
                (name.starts_with("mirt-activity") || name.ends_with(".wkdownload"))) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    auto open_dialog = [&] {
        EXPECT_TRUE(web->execute("document.getElementById('export-csv').click();"));
        auto dialog = visible_window("Save");
        if (dialog) xdotool({"windowactivate", "--sync", *dialog});
        return dialog;
    };

    auto dialog = open_dialog();
    ASSERT_TRUE(dialog) << "no save dialog\n" << log_text("mirt");
    xdotool({"key", "--clearmodifiers", "ctrl+a"});
    xdotool({"type", "--delay", "5", chosen.string()});
    xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return test::read_text(chosen).starts_with("kind,time,app,"); }))
        << log_text("mirt");
    EXPECT_FALSE(visible_on_screen("Save"));
    EXPECT_EQ(downloaded(), std::vector<std::filesystem::path>{});
    // Created as any file the user saves: what the umask leaves of 0666.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(chosen).permissions()), 0666 & ~mask);

    ASSERT_TRUE(open_dialog());
    xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([] { return !visible_on_screen("Save"); }));
    std::this_thread::sleep_for(1s);  // a download that went on would have written by now
    EXPECT_EQ(downloaded(), std::vector<std::filesystem::path>{});
}

}  // namespace
}  // namespace mirt::e2e
