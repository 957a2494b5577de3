#pragma once
// Fault drills for the bundle store: an operation runs in a forked child that is killed with
// SIGKILL at a random moment, then the parent looks at what the next start would find.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "mirt/bundle_manager/types.hpp"

namespace mirt::drill {

using Files = std::map<std::string, std::string>;

// An engine's files for one version: server.js and a few hundred pages in nested folders,
// every file naming the version, so a tree can be checked file by file.
Files engine_files(const std::string& version);

// Runs `op` in a forked child and kills it `delay` after the child reports that `op` begins.
// True when the kill landed before the child finished.
bool kill_during(const std::function<void()>& op, std::chrono::microseconds delay);

// How long `op` takes in a forked child, from its start to the child's exit.
std::chrono::microseconds duration_in_child(const std::function<void()>& op);

// The regular files under `dir` with their contents, and whether anything else (a link, a
// device) is there.
Files tree_of(const std::filesystem::path& dir, bool* foreign = nullptr);

// A generator seeded from MIRT_DRILL_SEED when set, else at random; the seed is printed so a
// failing drill can be replayed.
std::mt19937_64 drill_random();

}  // namespace mirt::drill
