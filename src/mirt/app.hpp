#pragma once
// The application handle: what every callback and thread of the application needs, the window
// shell, the desktop services and the managed state. Functions take it by reference; a thread
// that outlives its caller takes a copy, which shares the same shell, desktop and state.

#include <filesystem>
#include <memory>
#include <optional>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/recording/activity_policy.hpp"
#include "mirt/recording/outbox.hpp"
#include "mirt/recording/privacy/settings.hpp"
#include "mirt/recording/screen_analysis.hpp"
#include "mirt/recording/switch.hpp"
#include "mirt/startup/launcher.hpp"
#include "mirt/system/permissions.hpp"

namespace platform {
class Shell;
class Desktop;
}  // namespace platform

namespace mirt {

struct App {
    platform::Shell& shell;
    platform::Desktop& desktop;
    // Whether recording runs: off at every launch. The recorder and the sampler hold a second
    // reference to the flag it keeps (RecordingSwitch::recording()).
    std::shared_ptr<recording::RecordingSwitch> recording_switch =
        std::make_shared<recording::RecordingSwitch>();
    // The idle threshold of this run: the environment's until the page sets one.
    std::shared_ptr<recording::activity_policy::IdleThreshold> idle_threshold =
        std::make_shared<recording::activity_policy::IdleThreshold>();
    // The hiding rules, read from the user's settings at launch.
    std::shared_ptr<recording::privacy::Settings> privacy =
        std::make_shared<recording::privacy::Settings>();
    // The engine server's supervisor.
    std::shared_ptr<engine_server::EngineServer> server = engine_server::EngineServer::create();
    // The recorder's way to the engine, with the records it delivered last.
    std::shared_ptr<recording::Outbox> outbox = recording::make_engine_outbox(server);
    // The locks of the bundle store and its update reason.
    std::shared_ptr<bundle_manager::Store> store = std::make_shared<bundle_manager::Store>();
    // The screen-analysis switch, and whether screen capture was asked for in this run.
    std::shared_ptr<recording::ScreenAnalysis> screen_analysis =
        std::make_shared<recording::ScreenAnalysis>();
    std::shared_ptr<system::Permissions> permissions = std::make_shared<system::Permissions>();
    // The executable the start-at-login entry names: the running one unless set.
    std::optional<std::filesystem::path> login_item_exe = std::nullopt;
    // The launcher status, the boot's claim and the engine's supervision.
    std::shared_ptr<startup::Launcher> launcher = std::make_shared<startup::Launcher>();
};

}  // namespace mirt
