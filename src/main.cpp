#include "mirt/assembly.hpp"
#include "mirt/cli.hpp"

int main(int argc, char** argv) {
    // --version and --help answer before anything starts.
    if (auto code = mirt::cli::handle(argc, argv)) return *code;
    return mirt::run();
}
