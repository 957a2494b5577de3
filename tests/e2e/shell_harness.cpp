// A shell-only program for end-to-end tests: the GTK shell with one visible "main" window on the
// address given (default: the embedded launcher page), a tray icon and a test IPC handler. It
// answers "harness:whoami" with the caller as the shell saw it, and rejects every other command
// of its own. Tray clicks and menu choices are printed ("tray: click", "tray: menu open");
// the menu item "quit" ends it with code 0, as does SIGTERM.
//
//   mirt_shell_harness [url]

#include <cstdio>

#include "platform/shell.hpp"
#include "support/log.hpp"

int main(int argc, char** argv) {
    mirt::log::init(std::nullopt);
    auto shell = platform::make_shell();
    shell->set_ipc_handler([](const platform::Caller& caller, const std::string& command,
                              const platform::Json& args, const platform::Reply& reply) {
        if (command == "harness:whoami") {
            reply(platform::Json{
                {"window", caller.window_label}, {"origin", caller.origin}, {"args", args}});
            return platform::Dispatch::handled;
        }
        if (command.starts_with("harness:")) {
            reply(std::unexpected("harness refuses " + command));
            return platform::Dispatch::handled;
        }
        return platform::Dispatch::not_handled;
    });
    platform::WindowConfig config;
    config.label = "main";
    config.url = argc > 1 ? argv[1] : "index.html";
    config.title = "Mirt harness";
    config.width = 1024;
    config.height = 700;
    config.visible = true;
    config.overlay_title_bar = true;
    config.hidden_title = true;
    config.buttons_x = 14;
    config.buttons_y = 21;
    platform::TrayConfig tray;
    tray.id = "harness-tray";
    tray.tooltip = "Mirt harness";
    tray.menu = {{"open", "Open Harness"}, {"quit", "Quit Harness"}};
    tray.on_click = [](platform::TrayClick) {
        std::printf("tray: click\n");
        std::fflush(stdout);
    };
    tray.on_menu = [&](std::string_view id) {
        std::printf("tray: menu %.*s\n", static_cast<int>(id.size()), id.data());
        std::fflush(stdout);
        if (id == "quit") shell->exit(0);
    };
    return shell->run(
        [&] {
            if (auto created = shell->create_window(config, {}); !created) {
                std::fprintf(stderr, "harness: %s\n", created.error().c_str());
                shell->exit(2);
            }
            tray.icon = shell->default_window_icon().value_or("");
            if (auto created = shell->create_tray(tray); !created) {
                std::fprintf(stderr, "harness: %s\n", created.error().c_str());
            }
        },
        nullptr);
}
