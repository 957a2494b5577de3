#pragma once
// A minimal W3C WebDriver client for WebKitWebDriver: sessions, scripts, navigation, frames.

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace mirt::e2e {

class WebDriver {
  public:
    using Json = nlohmann::json;
    explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Limit for each request (a browser that refuses automation may never answer).
    void set_timeout(std::chrono::seconds limit) { timeout_ = limit; }
    // Whether the driver answers its status request.
    bool ready();
    // Connects a session to the browser the driver was started for.
    std::expected<void, std::string> new_session(const Json& capabilities = Json::object());
    std::expected<void, std::string> delete_session();

    // The script's return value (run as a function body, `arguments` holding args).
    std::expected<Json, std::string> execute(const std::string& script, Json args = Json::array());
    // The value passed to the callback, which is the last of `arguments`.
    std::expected<Json, std::string> execute_async(const std::string& script,
                                                   Json args = Json::array());
    std::expected<void, std::string> navigate(const std::string& url);
    std::expected<std::string, std::string> current_url();
    // Clicks the first element the selector finds, as the user would (a user gesture).
    std::expected<void, std::string> click(const std::string& css_selector);
    // Enters the frame at this index of the current document; null returns to the top.
    std::expected<void, std::string> switch_to_frame(Json id);

  private:
    std::expected<Json, std::string> request(const std::string& method, const std::string& path,
                                             const Json* body);
    std::string session_path(const std::string& rest) const {
        return "/session/" + session_ + rest;
    }

    std::string base_;
    std::string session_;
    std::chrono::seconds timeout_{60};
};

}  // namespace mirt::e2e
