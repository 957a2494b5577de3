#pragma once
// The session a program under test runs in: a private home (its XDG directories under one root)
// on a given X display and message bus, so that nothing of the machine's own session is used.

#include <expected>
#include <filesystem>
#include <string>

#include "e2e/xvfb_harness.hpp"

namespace mirt::e2e {

// Makes the home and XDG directories under `root` (the runtime directory private to the user).
void make_private_home(const std::filesystem::path& root);

// The variables that put a program on `display` and `bus_address` with the home under `root`.
// Wayland and the accessibility bridge (which would start a bus of its own) are switched off.
test::EnvOverrides private_session_env(const std::filesystem::path& root,
                                       const std::string& display, const std::string& bus_address);

// The session's tray: a StatusNotifierItem watcher started with `env` on the bus at
// `bus_address`, its output in `log`, once its name is owned there.
std::expected<test::ChildProcess, std::string> start_tray_watcher(const test::EnvOverrides& env,
                                                                  const std::string& bus_address,
                                                                  const std::filesystem::path& log);

}  // namespace mirt::e2e
