#pragma once
// The operating system's error text as users see it: the system's description of the error,
// a blank and "(os error N)", for example "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace mirt::support {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);
// The text of the current errno.
std::string last_os_error();

}  // namespace mirt::support
