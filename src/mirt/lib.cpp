#include "mirt/lib.hpp"

#include "mirt/support/log.hpp"

namespace mirt {

int run() {
    log::init_default();
    log::get(log::LIB)->info("Mirt shell is not assembled yet");
    return 0;
}

}  // namespace mirt
