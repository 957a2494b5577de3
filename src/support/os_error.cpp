#include "support/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace mirt::support {

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errnum);
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_error_text(ec.value());
    }
    return ec.message();
}

std::string last_os_error() {
    return os_error_text(errno);
}

}  // namespace mirt::support
