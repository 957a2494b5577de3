#pragma once
// An application on the fake shell and the fake desktop, with a private data directory.

#include "mirt/app.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/test_env.hpp"

namespace mirt::test {

struct FakeApp {
    IsolatedHome home;
    platform::fake::FakeShell shell;
    platform::fake::FakeDesktop desktop;
    App app{shell, desktop};
};

}  // namespace mirt::test
