// extract_zip_secure on arbitrary archives. Beyond the sanitizers: nothing is created, changed
// or removed outside the staging directory (the write guard aborts on the call itself), and
// what lands inside it is plain files and directories only.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "fuzz_sandbox.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "write_guard.h"

namespace {

namespace fs = std::filesystem;

// The guard must catch a write outside before it can vouch for anything.
void prove_the_guard_works(const fs::path& staging) {
    pid_t child = fork();
    if (child == 0) {
        write_guard_arm(staging.c_str());
        (void)!creat((staging / ".." / "escaped").c_str(), 0644);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT) {
        fuzz::violated("the write guard let a write outside the staging directory through");
    }
    std::error_code ec;
    fs::remove(staging.parent_path() / "escaped", ec);
}

void check_tree(const fs::path& staging) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto type = it->symlink_status(ec).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) {
            fuzz::violated("extraction left a non-plain entry: " + it->path().string());
        }
    }
    for (const auto& entry : fs::directory_iterator(fuzz::sandbox())) {
        if (entry.path().filename() != "staging") {
            fuzz::violated("extraction wrote beside the staging directory: " +
                           entry.path().string());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A bomb stops at this size (the write fails) instead of filling the disk.
    rlimit limit{16u << 20, 16u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    fs::create_directories(fuzz::sandbox() / "staging");
    prove_the_guard_works(fuzz::sandbox() / "staging");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path staging = fuzz::sandbox() / "staging";
    fs::remove_all(staging);
    fs::create_directory(staging);
    write_guard_arm(staging.c_str());
    auto result = mirt::bundle_manager::extract_zip_secure({data, size}, staging);
    write_guard_disarm();
    (void)result;
    check_tree(staging);
    return 0;
}
