#include "e2e/x_tools.hpp"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace mirt::e2e {

test::CommandResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto result = test::run_command(args);
    return result ? *result : test::CommandResult{};
}

namespace {

std::optional<std::string> search(const std::string& title, bool visible_only) {
    std::optional<std::string> found;
    std::vector<std::string> args{"search"};
    if (visible_only) args.push_back("--onlyvisible");
    args.insert(args.end(), {"--name", "^" + title + "$"});
    test::eventually(
        [&] {
            auto out = xdotool(args);
            std::istringstream lines(out.output);
            std::string id;
            if (out.status == 0 && std::getline(lines, id) && !id.empty()) found = id;
            return found.has_value();
        },
        std::chrono::seconds(5));
    return found;
}

}  // namespace

std::optional<std::string> x_window(const std::string& title) {
    return search(title, false);
}

std::optional<std::string> visible_window(const std::string& title) {
    return search(title, true);
}

bool visible_on_screen(const std::string& title) {
    auto out = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return out.status == 0 && !out.output.empty();
}

std::optional<Geometry> geometry(const std::string& x_window) {
    auto out = xdotool({"getwindowgeometry", "--shell", x_window});
    if (out.status != 0) return std::nullopt;
    return parse_geometry(out.output);
}

Geometry parse_geometry(const std::string& shell_output) {
    Geometry g;
    std::istringstream lines(shell_output);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = line.substr(0, eq);
        int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

std::string active_window() {
    auto out = xdotool({"getactivewindow"});
    return out.status == 0 ? out.output.substr(0, out.output.find('\n')) : "";
}

}  // namespace mirt::e2e
