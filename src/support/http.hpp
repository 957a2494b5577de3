#pragma once
// A small blocking HTTP(S) client over libcurl: time-outs, GET and POST, the status with its
// reason phrase, the Content-Length, bodies whole or streamed, redirects followed, TLS verified
// against the system's CAs plus an optional extra CA file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::http {

// Both ends of a connection the client made, as numeric addresses.
struct Connection {
    std::string local_ip;
    int local_port = 0;
    std::string remote_ip;
    int remote_port = 0;
};

// Error text of a request whose connection before_request refused.
inline constexpr std::string_view REFUSED_CONNECTION = "the connection failed its check";

struct ClientOptions {
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Limit for the whole exchange, the body included.
    std::optional<std::chrono::milliseconds> request_timeout;
    // False ignores proxy settings from the environment (for loopback probes).
    bool use_proxy = true;
    // Size of the reads of a streamed body; 0 leaves libcurl's default.
    std::size_t read_size = 0;
    // Trusted besides the system's CAs. Unset: the process default (set_default_extra_ca_file).
    std::optional<std::filesystem::path> extra_ca_file;
    // A transfer that stays below `bytes_per_second` for `time` is stopped as timed out.
    struct LowSpeed {
        long bytes_per_second = 0;
        std::chrono::seconds time{0};
    };
    std::optional<LowSpeed> low_speed;
    // Sent with every request, each as "Name: value".
    std::vector<std::string> headers;
    // Asked once a connection stands, before anything is sent on it (every connection of a
    // redirect too); false abandons the request before any byte of it leaves: Error
    // before_response, REFUSED_CONNECTION.
    std::function<bool(const Connection&)> before_request;
};

struct Head {
    int status = 0;
    std::optional<std::uint64_t> content_length;
};

struct Response {
    int status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body;
};

struct Error {
    // before_response: nothing of a final response arrived (name resolution, connection, TLS,
    // time-out). body: the response had begun and its body could not be read to the end.
    enum class Stage { before_response, body };
    Stage stage = Stage::before_response;
    std::string text;
};

// "404 Not Found", "503 Service Unavailable"; a code without a standard phrase reads
// "<code> <unknown status code>".
std::string status_text(int status);

// Whether a final status says the request succeeded: 200 to 299.
constexpr bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// The extra CA file used by clients that don't name one. Starts as the build's setting.
void set_default_extra_ca_file(std::optional<std::filesystem::path> file);

class Client {
  public:
    // Fails only when the underlying handle cannot be made.
    static std::expected<Client, std::string> create(ClientOptions options = {});

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    std::expected<Response, Error> get(const std::string& url);
    std::expected<Response, Error> post(const std::string& url, std::string_view body,
                                        std::string_view content_type);
    // POST that ends the exchange once the final status line and headers are in: the body is
    // never read.
    std::expected<Head, Error> post_head(const std::string& url, std::string_view body,
                                         std::string_view content_type);
    // DELETE without a request body.
    std::expected<Response, Error> del(const std::string& url);

    // Streams a GET. on_head runs once, with the final response's status and length, before
    // any body; returning false ends the exchange there, successfully. on_chunk receives the
    // body as it arrives; returning false aborts and the call fails with Stage::body and the
    // text "transfer aborted".
    using HeadHandler = std::function<bool(const Head&)>;
    using ChunkHandler = std::function<bool(std::span<const char>)>;
    std::expected<Head, Error> get_stream(const std::string& url, const HeadHandler& on_head,
                                          const ChunkHandler& on_chunk);

  private:
    std::expected<Head, Error> post_stream(const std::string& url, std::string_view body,
                                           std::string_view content_type,
                                           const HeadHandler& on_head,
                                           const ChunkHandler& on_chunk);

    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mirt::http
