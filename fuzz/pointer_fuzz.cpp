// pointer_bundle on an arbitrary pointer file. The sandbox holds a complete bundle at "b" and
// an incomplete one at "half" (no server.js), so pointers can name either. A bundle is yielded
// only when its directory holds a regular server.js.

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_sandbox.hpp"
#include "mirt/bundle_manager/store.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& dir = fuzz::sandbox();
    fs::create_directories(dir / "b");
    std::ofstream(dir / "b" / "server.js") << "require('http');\n";
    fs::create_directories(dir / "half" / "server.js");  // a directory, not the entry point
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path pointer = fuzz::sandbox() / "active.json";
    {
        std::ofstream out(pointer, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto bundle = mirt::bundle_manager::pointer_bundle(pointer, "cached");
    if (bundle) {
        std::error_code ec;
        if (!fs::is_regular_file(bundle->dir / "server.js", ec)) {
            fuzz::violated("yielded a bundle without server.js: " + bundle->dir.string());
        }
    }
    return 0;
}
