// The shell of executables built without a display backend (mirt-headless).
#include "platform/headless/headless_shell.hpp"

namespace platform {

std::unique_ptr<Shell> make_shell() {
    return std::make_unique<headless::HeadlessShell>();
}

}  // namespace platform
