#pragma once
// A private directory for one fuzz process: the working directory, the data and state homes
// (so nothing touches the user's), removed at exit.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& sandbox() {
    static const std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mirt-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::filesystem::path made = std::filesystem::canonical(pattern);
        setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (made / "state").c_str(), 1);
        if (chdir(made.c_str()) != 0) std::abort();
        static const std::filesystem::path remove_at_exit = made;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_at_exit, ec);
        });
        return made;
    }();
    return dir;
}

// Stops the process when an invariant of the code under test does not hold.
[[noreturn]] inline void violated(const std::string& what) {
    std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz
