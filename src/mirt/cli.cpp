#include "mirt/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "mirt/config.hpp"

namespace mirt::cli {
namespace {

std::string usage(std::string_view program) {
    return fmt::format(
        "Usage: {} [--version | --help]\n"
        "\n"
        "{} {}, {}.\n"
        "Without arguments it starts in the tray; a second start brings its window forward.\n"
        "\n"
        "  --version  print the version and exit\n"
        "  --help     print this help and exit\n",
        program, config::PRODUCT_NAME, config::APP_VERSION, config::DESCRIPTION);
}

bool known(std::string_view arg) {
    return arg == "--version" || arg == "--help" || arg == "-h";
}

}  // namespace

std::optional<Answer> answer(std::string_view program, const std::vector<std::string_view>& args) {
    if (args.empty()) return std::nullopt;
    if (args.size() == 1 && args[0] == "--version") {
        return Answer{0, fmt::format("{} {}\n", config::PRODUCT_NAME, config::APP_VERSION), ""};
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        return Answer{0, usage(program), ""};
    }
    auto unknown = std::ranges::find_if(args, [](std::string_view arg) { return !known(arg); });
    std::string why = unknown == args.end() ? "one option at a time"
                                            : fmt::format("unknown option '{}'", *unknown);
    return Answer{2, "", fmt::format("{}: {}\n{}", program, why, usage(program))};
}

std::optional<int> handle(int argc, char** argv) {
    std::string program = argc > 0 && argv[0] ? std::filesystem::path(argv[0]).filename().string()
                                              : config::PRODUCT_NAME;
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto found = answer(program, args);
    if (!found) return std::nullopt;
    std::fputs(found->out.c_str(), stdout);
    std::fputs(found->err.c_str(), stderr);
    std::fflush(nullptr);
    return found->exit_code;
}

}  // namespace mirt::cli
