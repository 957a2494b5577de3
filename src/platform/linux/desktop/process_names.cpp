#include "platform/linux/desktop/process_names.hpp"

#include <filesystem>
#include <fstream>

namespace platform::x11 {

std::optional<std::string> process_name(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!file || !std::getline(file, name) || name.empty()) return std::nullopt;
    return name;
}

std::vector<std::string> executable_names(std::int32_t pid) {
    std::vector<std::string> names;
    if (pid <= 0) return names;
    if (auto name = process_name(pid)) names.push_back(*name);
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // A replaced executable reads "<path> (deleted)"; its file name is still the program's.
    std::string file = error ? "" : exe.filename().string();
    if (auto deleted = file.rfind(" (deleted)"); deleted != std::string::npos) file.resize(deleted);
    if (!file.empty() && (names.empty() || names.front() != file)) names.push_back(file);
    return names;
}

}  // namespace platform::x11
