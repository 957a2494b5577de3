#include "support/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <mutex>

#include "mirt/config.hpp"
#include "support/atomic_file.hpp"

namespace mirt::http {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CaSettings {
    std::mutex mutex;
    std::optional<std::filesystem::path> default_extra;
    bool initialised = false;
};

CaSettings& ca_settings() {
    static CaSettings settings;
    return settings;
}

std::optional<std::filesystem::path> default_extra_ca() {
    auto& s = ca_settings();
    std::lock_guard lock(s.mutex);
    if (!s.initialised) {
        s.initialised = true;
        if (*config::UPDATE_CA_FILE) s.default_extra = config::UPDATE_CA_FILE;
    }
    return s.default_extra;
}

// The certificates a TLS peer may chain to: the system's and, when given and readable, an
// extra CA. Where curl knows the system's CA directory (hashed by subject, as Debian keeps it),
// the extra CA's own file goes beside it, and OpenSSL reads from the directory only the
// certificate a chain names instead of parsing the whole bundle of some 140 on every
// handshake. Otherwise the system's bundle and the extra CA travel as one PEM text.
struct TrustAnchors {
    std::string extra_file;
    std::string bundle;  // must outlive the transfer that uses it
};

bool is_directory(const char* path) {
    std::error_code ec;
    return path && std::filesystem::is_directory(path, ec);
}

TrustAnchors trust_anchors(const std::filesystem::path& extra) {
    auto extra_pem = support::read_file(extra);
    if (!extra_pem) return {};
    curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && is_directory(info->capath)) return {extra.string(), {}};
    std::string bundle;
    const char* system_bundle =
        info && info->cainfo ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
    if (auto system_pem = support::read_file(system_bundle)) bundle = std::move(*system_pem);
    bundle.push_back('\n');
    bundle.append(*extra_pem);
    return {{}, std::move(bundle)};
}

std::string error_text(CURLcode code, const char* detail_buffer, long os_errno) {
    std::string detail = *detail_buffer ? detail_buffer : curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "name resolution failed: " + detail;
        case CURLE_COULDNT_CONNECT:
            if (os_errno == ECONNREFUSED) return "connection refused: " + detail;
            return "connection failed: " + detail;
        case CURLE_OPERATION_TIMEDOUT:
            return "operation timed out: " + detail;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return "TLS error: " + detail;
        case CURLE_TOO_MANY_REDIRECTS:
            return "too many redirects: " + detail;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return "connection closed early: " + detail;
        default:
            return detail;
    }
}

}  // namespace

std::string status_text(int status) {
    static const std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) return fmt::format("{} {}", status, phrase);
    }
    return fmt::format("{} <unknown status code>", status);
}

void set_default_extra_ca_file(std::optional<std::filesystem::path> file) {
    auto& s = ca_settings();
    std::lock_guard lock(s.mutex);
    s.initialised = true;
    s.default_extra = std::move(file);
}

struct Client::Impl {
    CurlHandle handle;
    ClientOptions options;
    TrustAnchors trust;
};

namespace {

// The options' extra headers followed by `more`; must outlive the transfer.
SlistHandle header_list(const ClientOptions& options, std::initializer_list<std::string> more) {
    SlistHandle list;
    for (const auto& header : options.headers) {
        list.reset(curl_slist_append(list.release(), header.c_str()));
    }
    for (const auto& header : more) list.reset(curl_slist_append(list.release(), header.c_str()));
    return list;
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(ClientOptions options) {
    global_init();
    CurlHandle handle(curl_easy_init());
    if (!handle) return std::unexpected("could not create an HTTP client");
    auto impl = std::make_unique<Impl>();
    impl->handle = std::move(handle);
    if (!options.extra_ca_file) options.extra_ca_file = default_extra_ca();
    if (options.extra_ca_file) impl->trust = trust_anchors(*options.extra_ca_file);
    impl->options = std::move(options);
    return Client(std::move(impl));
}

namespace {

struct Transfer {
    const std::function<bool(const Connection&)>* before_request = nullptr;
    bool refused_connection = false;
    const Client::HeadHandler* on_head = nullptr;
    const Client::ChunkHandler* on_chunk = nullptr;
    CURL* curl = nullptr;
    bool head_delivered = false;
    bool location_seen = false;  // in the response whose headers are arriving
    bool stopped_at_head = false;
    bool aborted_by_chunk = false;
    Head head;

    bool deliver_head() {
        head_delivered = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        head.status = static_cast<int>(status);
        if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
        if (!(*on_head)(head)) {
            stopped_at_head = true;
            return false;
        }
        return true;
    }
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Delivers the head as soon as the final response's headers are complete, so a body that fails
// before its first byte still counts as a body failure. Interim (1xx) responses and redirects
// that will be followed are skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    try {
        if (starts_with_ci(line, "http/")) t->location_seen = false;
        if (starts_with_ci(line, "location:")) t->location_seen = true;
        if (line != "\r\n" && line != "\n") return line.size();
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        bool interim = status < 200;
        bool followed = status >= 300 && status < 400 && status != 304 && t->location_seen;
        if (interim || followed || t->head_delivered) return line.size();
        return t->deliver_head() ? line.size() : 0;
    } catch (...) {
        t->aborted_by_chunk = true;
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    try {
        if (!t->head_delivered && !t->deliver_head()) return 0;
        if (!(*t->on_chunk)(std::span<const char>(data, bytes))) {
            t->aborted_by_chunk = true;
            return 0;
        }
    } catch (...) {
        t->aborted_by_chunk = true;
        return 0;
    }
    return bytes;
}

}  // namespace

namespace {

// libcurl's pre-request callback: the connection stands and nothing has been sent on it.
int on_connected(void* data, char* remote_ip, char* local_ip, int remote_port, int local_port) {
    auto* t = static_cast<Transfer*>(data);
    try {
        if ((*t->before_request)(Connection{local_ip, local_port, remote_ip, remote_port})) {
            return CURL_PREREQFUNC_OK;
        }
    } catch (...) {
    }
    t->refused_connection = true;
    return CURL_PREREQFUNC_ABORT;
}

bool is_https(std::string_view url) {
    return starts_with_ci(url, "https://");
}

// Prepares the handle for one exchange; the request method is set by the caller.
void configure(CURL* curl, const ClientOptions& o, const TrustAnchors& trust,
               const std::string& url, Transfer& transfer, char* detail) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // What came over https never continues in the clear.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (o.connect_timeout) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(o.connect_timeout->count()));
    }
    if (o.request_timeout) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.request_timeout->count()));
    }
    if (o.low_speed) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, o.low_speed->bytes_per_second);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(o.low_speed->time.count()));
    }
    if (!o.use_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (o.before_request) {
        transfer.before_request = &o.before_request;
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    }
    if (o.read_size) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(o.read_size));
    if (!trust.extra_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, trust.extra_file.c_str());
    } else if (!trust.bundle.empty()) {
        curl_blob blob{const_cast<char*>(trust.bundle.data()), trust.bundle.size(),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
}

std::expected<Head, Error> perform(CURL* curl, Transfer& transfer, const char* detail) {
    CURLcode code = curl_easy_perform(curl);
    // A redirect whose scheme is not allowed (https to http) ends the exchange at its response.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !transfer.head_delivered && transfer.location_seen) {
        return std::unexpected(Error{Error::Stage::before_response,
                                     "redirect refused: " + error_text(code, detail, 0)});
    }
    if (transfer.refused_connection) {
        return std::unexpected(
            Error{Error::Stage::before_response, std::string(REFUSED_CONNECTION)});
    }
    if (transfer.stopped_at_head) return transfer.head;
    if (transfer.aborted_by_chunk)
        return std::unexpected(Error{Error::Stage::body, "transfer aborted"});
    if (code != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
        auto stage = transfer.head_delivered ? Error::Stage::body : Error::Stage::before_response;
        return std::unexpected(Error{stage, error_text(code, detail, os_errno)});
    }
    // A response without a body never reached the body handler.
    if (!transfer.head_delivered) transfer.deliver_head();
    return transfer.head;
}

// One exchange on the client's handle; `method` sets the request method (and any body).
std::expected<Head, Error> exchange(CURL* curl, const ClientOptions& options,
                                    const TrustAnchors& trust, const std::string& url,
                                    const Client::HeadHandler& on_head,
                                    const Client::ChunkHandler& on_chunk,
                                    const std::function<void(CURL*)>& method) {
    char detail[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    transfer.curl = curl;
    configure(curl, options, trust, url, transfer, detail);
    auto headers = header_list(options, {});
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    method(curl);
    return perform(curl, transfer, detail);
}

}  // namespace

std::expected<Head, Error> Client::get_stream(const std::string& url, const HeadHandler& on_head,
                                              const ChunkHandler& on_chunk) {
    return exchange(impl_->handle.get(), impl_->options, impl_->trust, url, on_head, on_chunk,
                    [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); });
}

namespace {

std::expected<Response, Error> collect(
    const std::function<std::expected<Head, Error>(const Client::HeadHandler&,
                                                   const Client::ChunkHandler&)>& run) {
    Response response;
    auto head = run([](const Head&) { return true; },
                    [&](std::span<const char> chunk) {
                        response.body.append(chunk.data(), chunk.size());
                        return true;
                    });
    if (!head) return std::unexpected(head.error());
    response.status = head->status;
    response.content_length = head->content_length;
    return response;
}

}  // namespace

std::expected<Response, Error> Client::get(const std::string& url) {
    return collect(
        [&](const HeadHandler& h, const ChunkHandler& c) { return get_stream(url, h, c); });
}

std::expected<Response, Error> Client::del(const std::string& url) {
    return collect([&](const HeadHandler& on_head, const ChunkHandler& on_chunk) {
        return exchange(
            impl_->handle.get(), impl_->options, impl_->trust, url, on_head, on_chunk,
            [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"); });
    });
}

std::expected<Head, Error> Client::post_stream(const std::string& url, std::string_view body,
                                               std::string_view content_type,
                                               const HeadHandler& on_head,
                                               const ChunkHandler& on_chunk) {
    // "Expect:" keeps libcurl from adding its own Expect header to larger bodies.
    auto headers =
        header_list(impl_->options, {"Content-Type: " + std::string(content_type), "Expect:"});
    return exchange(impl_->handle.get(), impl_->options, impl_->trust, url, on_head, on_chunk,
                    [&](CURL* curl) {
                        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
                        curl_easy_setopt(curl, CURLOPT_POST, 1L);
                        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
                        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                         static_cast<curl_off_t>(body.size()));
                    });
}

std::expected<Response, Error> Client::post(const std::string& url, std::string_view body,
                                            std::string_view content_type) {
    return collect([&](const HeadHandler& on_head, const ChunkHandler& on_chunk) {
        return post_stream(url, body, content_type, on_head, on_chunk);
    });
}

std::expected<Head, Error> Client::post_head(const std::string& url, std::string_view body,
                                             std::string_view content_type) {
    return post_stream(
        url, body, content_type, [](const Head&) { return false; },
        [](std::span<const char>) { return false; });
}

}  // namespace mirt::http
