#include "platform/linux/shell/scheme.hpp"

#include <fmt/format.h>

#include "platform/linux/shell/embedded.hpp"
#include "platform/linux/shell/gobject_ptr.hpp"
#include "platform/shell.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view mime) {
    auto size = static_cast<gint64>(body.size());
    auto* holder = new std::string(std::move(body));
    auto* bytes = g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        holder);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    std::string type(mime);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Pages see these through fetch() as they would from a server.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    bool right_host =
        parsed && g_uri_get_host(parsed) && std::string_view(g_uri_get_host(parsed)) == SCHEME_HOST;
    if (parsed) g_uri_unref(parsed);

    std::string_view wanted = path && *path ? path : "/";
    if (wanted == "/") wanted = "/index.html";
    const EmbeddedFile* file = right_host ? find_embedded(frontend_files(), wanted) : nullptr;
    if (!file) {
        respond(request, 404, "Not Found", "not found", "text/plain; charset=utf-8");
        return;
    }
    auto body = decompress(*file);
    if (!body) {
        mirt::log::get(mirt::log::LIB)->error("serve {}: {}", uri, body.error());
        respond(request, 500, "Internal Server Error", body.error(), "text/plain; charset=utf-8");
        return;
    }
    respond(request, 200, "OK", std::move(*body), mime_type_for(wanted));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    try {
        serve(request);
    } catch (const std::exception& e) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } catch (...) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

}  // namespace

void register_embedded_scheme(WebKitWebContext* context) {
    std::string scheme(SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string resolve_window_url(std::string_view url) {
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed) {
        g_uri_unref(parsed);
        return std::string(url);
    }
    while (url.starts_with('/')) url.remove_prefix(1);
    return fmt::format("{}/{}", EMBEDDED_ORIGIN, url);
}

}  // namespace platform::gtk
