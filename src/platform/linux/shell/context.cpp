#include "platform/linux/shell/context.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "mirt/config.hpp"
#include "platform/linux/shell/downloads.hpp"
#include "platform/linux/shell/scheme.hpp"
#include "platform/linux/shell/window.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    Window* window = core->find("main");
    if (!window && !core->windows.empty()) window = core->windows.begin()->second.get();
    if (!window) {
        mirt::log::get(mirt::log::LIB)->warn("automation asked for a view before any window");
        return nullptr;
    }
    return window->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "mirt");
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    std::sscanf(mirt::config::APP_VERSION, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    mirt::log::get(mirt::log::LIB)
        ->info("automation session {} started", webkit_automation_session_get_id(session));
}

using CookieDone = std::function<void(std::expected<void, std::string>)>;

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookieDone> done(static_cast<CookieDone*>(data));
    GError* raw = nullptr;
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw);
    GErrorPtr error(raw);
    try {
        if (error) {
            (*done)(std::unexpected(error_text(error.get())));
        } else {
            (*done)({});
        }
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("cookie callback failed");
    }
}

// "http://host:port" -> host; empty for anything but a plain http origin.
std::string http_origin_host(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    if (!origin.starts_with(scheme)) return {};
    origin.remove_prefix(scheme.size());
    if (origin.empty() || origin.find('/') != std::string_view::npos) return {};
    if (origin.starts_with('[')) return std::string(origin.substr(0, origin.find(']') + 1));
    return std::string(origin.substr(0, origin.find(':')));
}

// Memory-pressure limits (MB) for the web and network processes: the engine's single page
// needs a fraction of the machine-sized default, and past these thresholds WebKit hands caches
// and collected JavaScript memory back instead of keeping them for pages that never come.
constexpr guint WEB_MEMORY_LIMIT_MB = 256;
constexpr guint NETWORK_MEMORY_LIMIT_MB = 64;
// How often each helper measures its memory (WebKit's default is every 30 s). One settled page
// grows slowly, and every measurement wakes an otherwise idle process.
constexpr gdouble PRESSURE_POLL_SECONDS = 120;

WebKitMemoryPressureSettings* pressure_settings(guint limit_mb) {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
    webkit_memory_pressure_settings_set_poll_interval(settings, PRESSURE_POLL_SECONDS);
    return settings;
}

// One page from loopback, shown for hours: no memory or back-forward cache worth keeping.
GObjectPtr<WebKitWebContext> single_page_context() {
    WebKitMemoryPressureSettings* network = pressure_settings(NETWORK_MEMORY_LIMIT_MB);
    webkit_website_data_manager_set_memory_pressure_settings(network);
    webkit_memory_pressure_settings_free(network);
    WebKitMemoryPressureSettings* web = pressure_settings(WEB_MEMORY_LIMIT_MB);
    auto context = adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web, nullptr)));
    webkit_memory_pressure_settings_free(web);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace

void add_cookie(Core& core, const Cookie& cookie, CookieDone done) {
    std::string host = http_origin_host(cookie.origin);
    if (host.empty()) {
        done(std::unexpected("not an http origin: " + cookie.origin));
        return;
    }
    // A host-only session cookie: no leading dot, no expiry.
    SoupCookie* soup =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), host.c_str(), "/", -1);
    soup_cookie_set_http_only(soup, TRUE);
    soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(core.context.get());
    webkit_cookie_manager_add_cookie(manager, soup, nullptr, on_cookie_added,
                                     new CookieDone(std::move(done)));
    soup_cookie_free(soup);
}

bool automation_requested() {
    if (!mirt::config::DEV_BUILD) return false;
    const char* value = std::getenv("MIRT_ALLOW_AUTOMATION");
    return value && std::string_view(value) == "1";
}

void make_web_context(Core& core) {
    core.context = single_page_context();
    register_embedded_scheme(core.context.get());
    handle_downloads(core.context.get());
    core.automation = automation_requested();
    if (core.automation) {
        webkit_web_context_set_automation_allowed(core.context.get(), TRUE);
        g_signal_connect(core.context.get(), "automation-started",
                         G_CALLBACK(on_automation_started), &core);
        mirt::log::get(mirt::log::LIB)->warn("automation is allowed (MIRT_ALLOW_AUTOMATION=1)");
    }
}

}  // namespace platform::gtk
