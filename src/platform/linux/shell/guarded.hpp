#pragma once
// GTK and GIO call our handlers from C: an exception must never unwind through them.

#include <exception>

#include "support/log.hpp"

namespace platform::gtk {

// Runs a handler; anything it throws is logged as "{what} failed: …" and goes no further.
template <typename Fn>
void guarded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        mirt::log::get(mirt::log::LIB)->error("{} failed: {}", what, e.what());
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("{} failed", what);
    }
}

}  // namespace platform::gtk
