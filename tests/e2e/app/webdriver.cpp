#include "e2e/app/webdriver.hpp"

#include <curl/curl.h>

#include <memory>

namespace mirt::e2e {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

WebDriver::~WebDriver() {
    if (!session_.empty()) (void)delete_session();
}

std::expected<WebDriver::Json, std::string> WebDriver::request(const std::string& method,
                                                               const std::string& path,
                                                               const Json* body) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected("curl_easy_init failed");
    std::string url = base_ + path;
    std::string payload = body ? body->dump() : "";
    std::string response;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout_.count()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    if (body) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
    CURLcode rc = curl_easy_perform(curl.get());
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) return std::unexpected(method + " " + path + ": " + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    Json reply = Json::parse(response, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        return std::unexpected(method + " " + path + ": not JSON: " + response);
    }
    Json value = reply.value("value", Json());
    if (status != 200) {
        std::string message = value.is_object() ? value.value("error", std::string("error")) +
                                                      ": " + value.value("message", std::string())
                                                : response;
        return std::unexpected(method + " " + path + ": " + message);
    }
    return value;
}

bool WebDriver::ready() {
    return request("GET", "/status", nullptr).has_value();
}

std::expected<void, std::string> WebDriver::new_session(const Json& capabilities) {
    Json body = {{"capabilities", {{"alwaysMatch", capabilities}}}};
    auto value = request("POST", "/session", &body);
    if (!value) return std::unexpected(value.error());
    session_ = value->value("sessionId", std::string());
    if (session_.empty()) return std::unexpected("no session id in " + value->dump());
    return {};
}

std::expected<void, std::string> WebDriver::delete_session() {
    auto done = request("DELETE", session_path(""), nullptr);
    session_.clear();
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<WebDriver::Json, std::string> WebDriver::execute(const std::string& script,
                                                               Json args) {
    Json body = {{"script", script}, {"args", std::move(args)}};
    return request("POST", session_path("/execute/sync"), &body);
}

std::expected<WebDriver::Json, std::string> WebDriver::execute_async(const std::string& script,
                                                                     Json args) {
    Json body = {{"script", script}, {"args", std::move(args)}};
    return request("POST", session_path("/execute/async"), &body);
}

std::expected<void, std::string> WebDriver::navigate(const std::string& url) {
    Json body = {{"url", url}};
    auto done = request("POST", session_path("/url"), &body);
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::string, std::string> WebDriver::current_url() {
    auto value = request("GET", session_path("/url"), nullptr);
    if (!value) return std::unexpected(value.error());
    return value->is_string() ? value->get<std::string>() : value->dump();
}

std::expected<void, std::string> WebDriver::switch_to_frame(Json id) {
    Json body = {{"id", std::move(id)}};
    auto done = request("POST", session_path("/frame"), &body);
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> WebDriver::click(const std::string& css_selector) {
    Json query = {{"using", "css selector"}, {"value", css_selector}};
    auto element = request("POST", session_path("/element"), &query);
    if (!element) return std::unexpected(element.error());
    auto id = element->is_object()
                  ? element->value("element-6066-11e4-a52e-4f735466cecf", std::string())
                  : std::string();
    if (id.empty()) return std::unexpected("no element for " + css_selector);
    Json none = Json::object();
    auto done = request("POST", session_path("/element/" + id + "/click"), &none);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace mirt::e2e
