#include "mirt/assembly.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <variant>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "mirt/capabilities.hpp"
#include "mirt/commands.hpp"
#include "mirt/config.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/instance_lock.hpp"
#include "mirt/recording/recorder.hpp"
#include "mirt/recording/session_capabilities.hpp"
#include "mirt/startup.hpp"
#include "mirt/tray.hpp"
#include "mirt/windows.hpp"
#include "platform/desktop.hpp"
#include "support/hex.hpp"
#include "support/log.hpp"

namespace mirt {
namespace {

auto logger() {
    return log::get(log::LIB);
}

// The build's settings that everything after start-up relies on, checked once.
std::expected<void, std::string> check_build_settings() {
    if (std::string_view(config::IDENTIFIER).empty()) {
        return std::unexpected("the application identifier is empty");
    }
    if (auto valid = bundle_manager::validate_version(config::APP_VERSION); !valid) {
        return std::unexpected(fmt::format("application version: {}", valid.error()));
    }
    if (auto key = support::hex_decode_exact(config::PUBLISHER_KEY, 32); !key) {
        return std::unexpected(fmt::format("publisher key: {}", key.error()));
    }
    return {};
}

// One instance per data folder. This process goes on as the instance (holding `held`), or
// alone when no lock can be had at all; otherwise the exit code it ends with: 0 once the
// running instance brought its window forward, 1 when it cannot or does not answer.
std::optional<int> claim_instance(platform::Shell& shell, const App& app,
                                  std::optional<instance::InstanceLock>& held) {
    auto data = bundle_manager::app_data_dir();
    auto claimed = data ? instance::claim(*data)
                        : std::expected<instance::Claim, std::string>(std::unexpect, data.error());
    if (!claimed) {
        // Better one more instance than none.
        logger()->warn("running without single instance: {}", claimed.error());
        return std::nullopt;
    }
    if (auto* lock = std::get_if<instance::InstanceLock>(&*claimed)) {
        auto address = shell.serve_second_launches([app] { on_second_instance(app); });
        if (auto recorded = lock->record(address.value_or("")); !recorded) {
            logger()->warn("later launches cannot find this instance: {}", recorded.error());
        }
        held = std::move(*lock);
        return std::nullopt;
    }
    const auto& holder = std::get<instance::Holder>(*claimed);
    const std::string running = instance::already_running(holder);
    if (holder.pid && !holder.hand_over.empty()) {
        // A running instance that does not answer still owns the engine and its port: a
        // second full instance would fight it for them.
        auto handed = shell.hand_over(holder.hand_over, *holder.pid);
        if (!handed) {
            logger()->error("{} but does not answer: {}", running, handed.error());
            return 1;
        }
        if (*handed) {
            logger()->info("Mirt is already running; handed over to it");
            return 0;
        }
    }
    logger()->error("{}", running);
    return 1;
}

}  // namespace

void setup(const App& app, const RecorderStart& start_recorder) {
    recording::session::announce_changes(app.desktop, app.shell);
    if (auto tray = tray::setup_tray(app); !tray) {
        logger()->error("failed to create tray: {}", tray.error());
    }
    if (auto window = windows::open_main_window(app, windows::launcher_address()); !window) {
        logger()->error("failed to open main window: {}", window.error());
    }
    announce_recording(app);
    startup::spawn_boot(app);
    if (start_recorder) start_recorder(app);
}

void announce_recording(const App& app) {
    // The shell alone is captured: the switch holds its listeners for the life of the process.
    app.recording_switch->on_change([&shell = app.shell](const recording::RecordingState& state) {
        tray::show_recording_state(shell, state);
        (void)shell.emit(TRACKING_STATE_EVENT, recording::to_json(state));
    });
    tray::show_recording_state(app.shell, app.recording_switch->state());
}

void on_run_event(const App& app, platform::RunEvent event) {
    switch (event) {
        case platform::RunEvent::exit_requested:
        case platform::RunEvent::exit:
            app.server->stop();
            break;
        case platform::RunEvent::reopen:
            windows::show_main_window(app);
            break;
    }
}

void on_second_instance(const App& app) {
    logger()->info("second Mirt instance requested; focusing existing window");
    windows::show_main_window(app);
}

platform::Dispatch handle_ipc(const App& app, const platform::Caller& caller,
                              const std::string& command, const platform::Json& args,
                              const platform::Reply& reply) {
    // A bare name that is no command of ours, from a page that may call commands, goes on to
    // the bridge, which answers that it is unknown.
    bool unknown = !commands::is_command(command) && command.find(':') == std::string::npos;
    if (!(unknown && capabilities::origin_allowed(caller.origin))) {
        if (auto allowed = capabilities::check(caller, command); !allowed) {
            reply(std::unexpected(allowed.error()));
            return platform::Dispatch::handled;
        }
    }
    if (commands::dispatch(app, command, args, reply)) return platform::Dispatch::handled;
    return platform::Dispatch::not_handled;
}

int run_with(platform::Shell& shell, platform::Desktop& desktop, RecorderStart start_recorder) {
    App app{shell, desktop};
    // Every way out (quit, a stop signal, a refused or failed start) takes back what the desktop
    // left outside the process: the process then ends without destructors.
    struct ShutDown {
        platform::Desktop& desktop;
        ~ShutDown() { desktop.shutdown(); }
    } shut_down{desktop};

    std::optional<instance::InstanceLock> held;
    if (auto ended = claim_instance(shell, app, held)) return *ended;

    shell.set_ipc_handler([app](const platform::Caller& caller, const std::string& command,
                                const platform::Json& args, const platform::Reply& reply) {
        return handle_ipc(app, caller, command, args, reply);
    });

    if (auto settings = check_build_settings(); !settings) {
        std::fprintf(stderr, "error while building the application context: %s\n",
                     settings.error().c_str());
        return 101;
    }
    if (auto built = shell.built(); !built) {
        logger()->error("error while building Mirt: {}", built.error());
        std::fprintf(stderr, "error while building Mirt: %s\n", built.error().c_str());
        return 1;
    }

    return shell.run([&app, &start_recorder] { setup(app, start_recorder); },
                     [&app](platform::RunEvent event) { on_run_event(app, event); });
}

int run_with(platform::Shell& shell, platform::Desktop& desktop) {
    return run_with(shell, desktop, [](const App& app) {
        recording::recorder::start(app.desktop, app.recording_switch->recording(), app.outbox,
                                   {.period = recording::recorder::window_period(),
                                    .privacy = app.privacy,
                                    .paused = app.recording_switch->paused(),
                                    .idle_threshold = app.idle_threshold});
    });
}

}  // namespace mirt
