#pragma once
// Owning pointers for GLib objects: a GObject reference, a GError, memory from g_malloc.

#include <glib-object.h>

#include <memory>
#include <string>

namespace platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}
// Adds a reference of our own (a "transfer none" result we want to keep).
template <typename T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

inline std::string error_text(const GError* error, const char* fallback = "unknown error") {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace platform::gtk
