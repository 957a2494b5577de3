#include "e2e/sway_harness.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace mirt::test {
namespace {

// Depth-first through the tree's nodes and floating nodes.
template <class F>
bool any_node(const nlohmann::json& node, F&& matches) {
    if (matches(node)) return true;
    for (const char* key : {"nodes", "floating_nodes"}) {
        if (!node.contains(key)) continue;
        for (const auto& child : node[key]) {
            if (any_node(child, matches)) return true;
        }
    }
    return false;
}

}  // namespace

bool sway_available() {
    return on_path("sway") && on_path("swaymsg") && on_path("wtype") && on_path("foot") &&
           on_path("setpriv");
}

std::expected<std::unique_ptr<SwaySession>, std::string> SwaySession::start() {
    std::unique_ptr<SwaySession> session(new SwaySession());
    const auto& dir = session->runtime_.path();
    {
        std::ofstream config(dir / "config");
        config << "xwayland disable\n";  // X clients are not what these tests are about
    }
    for (const auto& path : {dir, dir / "config"}) {
        if (::chown(path.c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_GID) != 0)
            return std::unexpected("chown failed");
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    auto sway = ChildProcess::spawn(as_unprivileged({"sway", "-c", (dir / "config").string()}),
                                    {.env = {{"XDG_RUNTIME_DIR", dir.string()},
                                             {"HOME", dir.string()},
                                             {"WLR_BACKENDS", "headless"},
                                             {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                             {"WLR_RENDERER", "pixman"},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"DISPLAY", std::nullopt},
                                             {"SWAYSOCK", std::nullopt}},
                                     .output = dir / "sway.log",
                                     .fds = {}});
    if (!sway) return std::unexpected("start sway: " + sway.error());
    session->sway_ = std::move(*sway);
    // Ready once both sockets exist: the display's and the IPC one.
    bool ready = eventually([&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            if (!entry.is_socket()) continue;
            if (name.starts_with("wayland-")) session->display_ = name;
            if (name.starts_with("sway-ipc.")) session->ipc_socket_ = entry.path().string();
        }
        return !session->display_.empty() && !session->ipc_socket_.empty();
    });
    if (!ready) return std::unexpected("sway did not open its sockets");
    if (!eventually([&] {
            auto version = session->run({"swaymsg", "-t", "get_version"});
            return version && version->status == 0;
        })) {
        return std::unexpected("sway does not answer swaymsg");
    }
    return session;
}

SwaySession::~SwaySession() {
    sway_.stop();
}

EnvOverrides SwaySession::env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"WAYLAND_DISPLAY", display_},
            {"SWAYSOCK", ipc_socket_},
            {"DISPLAY", std::nullopt}};
}

std::expected<CommandResult, std::string> SwaySession::run(
    const std::vector<std::string>& argv) const {
    return run_command(argv, env());
}

std::expected<ChildProcess, std::string> SwaySession::launch(const std::vector<std::string>& argv,
                                                             const EnvOverrides& extra) const {
    EnvOverrides all = env();
    all.insert(all.end(), extra.begin(), extra.end());
    return ChildProcess::spawn(argv, {.env = all, .output = std::nullopt, .fds = {}});
}

std::expected<ChildProcess, std::string> SwaySession::open_window(const std::string& app_id,
                                                                  const std::string& title) const {
    auto foot = launch({"foot", "--app-id=" + app_id, "--title=" + title, "sleep", "600"});
    if (!foot) return foot;
    if (!eventually([&] { return has_window(app_id); })) {
        return std::unexpected("window " + app_id + " did not appear");
    }
    return foot;
}

std::string SwaySession::focused_app_id() const {
    auto tree = run({"swaymsg", "-t", "get_tree"});
    if (!tree || tree->status != 0) return "";
    std::string app_id;
    any_node(nlohmann::json::parse(tree->output, nullptr, false), [&](const nlohmann::json& n) {
        if (!n.value("focused", false) || !n.contains("app_id") || !n["app_id"].is_string())
            return false;
        app_id = n["app_id"].get<std::string>();
        return true;
    });
    return app_id;
}

bool SwaySession::has_window(const std::string& app_id) const {
    auto tree = run({"swaymsg", "-t", "get_tree"});
    if (!tree || tree->status != 0) return false;
    return any_node(
        nlohmann::json::parse(tree->output, nullptr, false),
        [&](const nlohmann::json& n) { return n.value("app_id", nlohmann::json()) == app_id; });
}

bool SwaySession::focus(const std::string& app_id) const {
    auto done = run({"swaymsg", "[app_id=\"" + app_id + "\"]", "focus"});
    return done && done->status == 0;
}

}  // namespace mirt::test
