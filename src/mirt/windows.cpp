#include "mirt/windows.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "mirt/capabilities.hpp"
#include "mirt/config.hpp"
#include "mirt/engine_server.hpp"
#include "platform/desktop.hpp"
#include "support/detached.hpp"
#include "support/log.hpp"

namespace mirt::windows {
namespace {

constexpr std::string_view RELOAD_SCRIPT = "window.location.reload()";

std::string platform_class_script() {
    return fmt::format("document.documentElement.classList.add({})", PLATFORM_CLASSES);
}

platform::WindowHooks main_window_hooks(const App& app) {
    platform::Shell& shell = app.shell;
    platform::Desktop& desktop = app.desktop;
    return {
        // Pages style themselves per platform; every finished load is a fresh document.
        .on_page_load =
            [&shell](std::string_view label, platform::PageLoad load) {
                if (load != platform::PageLoad::finished) return;
                (void)shell.evaluate_script(label, platform_class_script());
            },
        // The window lives as long as the process: closing only hides it.
        .on_close_requested =
            [&shell](std::string_view label) {
                (void)shell.hide(label);
                return true;
            },
        // Another site the user asked for opens in the user's browser, never in this window.
        // The opener waits for its command, so it runs off the main thread.
        .on_external_link =
            [&desktop](std::string_view url) {
                auto opened = support::spawn_detached([&desktop, url = std::string(url)] {
                    if (!desktop.open_address(url)) {
                        log::get(log::LIB)->warn("could not open {} in the browser", url);
                    }
                });
                if (!opened) log::get(log::LIB)->warn("could not open {}: {}", url, opened.error());
            },
    };
}

}  // namespace

std::string launcher_address() {
    const char* dev = std::getenv("MIRT_DEV_URL");
    bool asked = dev && *dev && std::string_view(dev) != "0";
    // Release builds never load the frontend from anywhere but their own assets.
    if (config::DEV_BUILD && asked) return std::string(DEV_ADDRESS);
    return "index.html";
}

platform::WindowConfig main_window_config(std::string url) {
    auto origins = capabilities::allowed_origins();
    return {
        .label = std::string(MAIN_LABEL),
        .url = std::move(url),
        .title = "Mirt",
        .width = 1280,
        .height = 840,
        .min_width = 960,
        .min_height = 640,
        .resizable = true,
        .visible = false,
        .decorations = true,
        .overlay_title_bar = true,
        .hidden_title = true,
        .buttons_x = 14,
        .buttons_y = 21,
        .accept_first_mouse = true,
        // The launcher, the engine and (development builds) the development address.
        .allowed_origins = {origins.begin(), origins.end()},
    };
}

std::expected<void, std::string> open_main_window(const App& app, std::string_view url) {
    if (app.shell.has_window(MAIN_LABEL)) return {};
    auto created =
        app.shell.create_window(main_window_config(std::string(url)), main_window_hooks(app));
    if (!created) return std::unexpected(fmt::format("create main window: {}", created.error()));
    return {};
}

void show_main_window(const App& app) {
    if (!app.shell.has_window(MAIN_LABEL)) return;
    (void)app.shell.unminimize(MAIN_LABEL);
    (void)app.shell.show(MAIN_LABEL);
    (void)app.shell.focus(MAIN_LABEL);
}

std::expected<void, std::string> reload_main_window(const App& app) {
    if (!app.shell.has_window(MAIN_LABEL)) return std::unexpected("main window is not open");
    auto done = app.shell.evaluate_script(MAIN_LABEL, RELOAD_SCRIPT);
    if (!done) return std::unexpected(fmt::format("reload main window: {}", done.error()));
    return {};
}

std::expected<void, std::string> navigate_main_window(const App& app, std::string_view url) {
    if (!app.shell.has_window(MAIN_LABEL)) return std::unexpected("main window is not open");
    auto done = app.shell.navigate(MAIN_LABEL, url);
    if (!done) return std::unexpected(fmt::format("navigate main window: {}", done.error()));
    return {};
}

std::expected<void, reasons::Failure> admit_engine_pages(const App& app) {
    return admit_engine_pages(app, engine_server::engine_token());
}

std::expected<void, reasons::Failure> admit_engine_pages(
    const App& app, const std::expected<std::string, std::string>& token) {
    auto failed = [](std::string_view reason, const std::string& error) {
        return std::unexpected(reasons::Failure{
            reason, fmt::format("hand the engine token to the main window: {}", error)});
    };
    // Without a token the engine could not have been started either: the same reason.
    if (!token) return failed(reasons::START_FAILED, token.error());
    auto added = app.shell.add_cookie(
        {engine_server::base_url(), std::string(engine_server::ENGINE_TOKEN_COOKIE), *token});
    if (!added) return failed(reasons::WINDOW_FAILED, added.error());
    return {};
}

}  // namespace mirt::windows
