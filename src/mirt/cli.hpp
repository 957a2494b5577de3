#pragma once
// The command line: --version and --help answer and end; anything else is refused. Mirt takes
// no arguments of its own otherwise (a second launch only brings the window forward).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::cli {

struct Answer {
    int exit_code = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// `args` without the program's name; `program` names it in the usage. None: no arguments, start
// the application.
std::optional<Answer> answer(std::string_view program, const std::vector<std::string_view>& args);

// Prints the answer for main's arguments and returns its exit code; none to start.
std::optional<int> handle(int argc, char** argv);

}  // namespace mirt::cli
