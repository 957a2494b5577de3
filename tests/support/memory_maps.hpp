#pragma once
// What the kernel says about this process's memory: the flags of the mapping that holds an
// address (/proc/self/smaps), such as "hg" for memory advised to use huge pages, and the peak
// resident size.

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace mirt::test {

// The VmFlags line of the mapping containing `address`; none when no mapping holds it.
inline std::optional<std::string> mapping_flags(const void* address) {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line.substr(8);
        }
    }
    return std::nullopt;
}

inline bool advised_huge(const void* address) {
    auto flags = mapping_flags(address);
    return flags && (" " + *flags + " ").find(" hg ") != std::string::npos;
}

// Whether this kernel offers transparent huge pages at all.
inline bool kernel_has_huge_pages() {
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(enabled, modes);
    return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// The process's peak resident size, in bytes, since the last reset_peak_rss().
inline std::uint64_t peak_rss() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}
inline void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace mirt::test
