#pragma once
// The shells' exception barrier: GTK and GIO call our handlers from C, and an event loop must
// outlive a hook or task that fails, so an exception never unwinds through them.

#include <exception>

#include "support/log.hpp"

namespace platform {

// Runs a handler; anything it throws is logged as "{what} failed: …" and goes no further.
template <typename Fn>
void exception_barrier(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        mirt::log::get(mirt::log::LIB)->error("{} failed: {}", what, e.what());
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("{} failed", what);
    }
}

}  // namespace platform
