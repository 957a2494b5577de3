// The desktop of executables built without a desktop backend: it reports no front window, no
// input and no permissions, so recording stays off while the engine still runs.
#include "platform/fake/fake_desktop.hpp"

namespace platform {

std::unique_ptr<Desktop> make_desktop() {
    auto desktop = std::make_unique<fake::FakeDesktop>();
    desktop->set_session_capabilities(
        {"none", false, false, false, std::string(capability_reason::no_session)});
    return desktop;
}

}  // namespace platform
