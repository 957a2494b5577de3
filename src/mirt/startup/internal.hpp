#pragma once
// Pieces of the startup module shared by its source files.

#include <atomic>
#include <expected>
#include <string>

#include "mirt/startup.hpp"

namespace mirt::startup::detail {

// Clears BOOTING however the operation that set it ends.
struct BootingHeld {
    BootingHeld() = default;
    BootingHeld(const BootingHeld&) = delete;
    BootingHeld& operator=(const BootingHeld&) = delete;
    ~BootingHeld() { BOOTING.store(false, std::memory_order_release); }
};

// "http://127.0.0.1:47340/", checked by the URL parser the HTTP client uses.
std::expected<std::string, std::string> server_url();

// Mirt started on a version whose probation record was left by an earlier run.
void resume_probation();
// Forgets the restart count, the probation timer and the update reason (tests).
void reset_supervision();

}  // namespace mirt::startup::detail
