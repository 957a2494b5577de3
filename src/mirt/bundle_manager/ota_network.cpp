// The network side of updates: the manifest and the archive download.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/trust.hpp"
#include "mirt/config.hpp"
#include "mirt/reasons.hpp"
#include "support/http.hpp"
#include "support/huge_pages.hpp"

namespace mirt::bundle_manager {
namespace {

using namespace std::chrono_literals;

constexpr auto MANIFEST_TIMEOUT = 2500ms;
// A manifest is a few hundred bytes; a larger body is refused before it fills memory.
constexpr std::size_t MANIFEST_MAX_BYTES = 64 * 1024;
constexpr auto DOWNLOAD_CONNECT_TIMEOUT = 15s;
constexpr auto DOWNLOAD_TIMEOUT = 1800s;
constexpr std::size_t READ_BYTES = 262144;
constexpr auto PROGRESS_INTERVAL = 100ms;
// A download slower than this for LOW_SPEED_TIME is stopped: a trickling server cannot hold an
// update check for the whole time-out.
constexpr long LOW_SPEED_BYTES_PER_SECOND = 4096;

}  // namespace

std::string manifest_url(Store& store) {
    std::string channel = update_channel();
    std::string path =
        channel == STABLE_CHANNEL ? "/manifest.json" : "/channels/" + channel + "/manifest.json";
    std::string host = store.settings.lock()->update_host.value_or(config::UPDATE_HOST);
    return "https://" + host + path;
}

std::expected<OtaManifest, std::string> fetch_manifest(Store& store) {
    http::ClientOptions options;
    options.request_timeout = MANIFEST_TIMEOUT;
    auto client = http::Client::create(options);
    if (!client) return std::unexpected(client.error());
    int status = 0;
    std::string body;
    bool too_large = false;
    auto head = client->get_stream(
        manifest_url(store),
        [&](const http::Head& h) {
            status = h.status;
            too_large = h.content_length && *h.content_length > MANIFEST_MAX_BYTES;
            return http::is_success(status) && !too_large;
        },
        [&](std::span<const char> chunk) {
            too_large = chunk.size() > MANIFEST_MAX_BYTES - body.size();
            if (!too_large) body.append(chunk.data(), chunk.size());
            return !too_large;
        });
    if (too_large) {
        return std::unexpected(
            fmt::format("manifest too large: over {} bytes", MANIFEST_MAX_BYTES));
    }
    if (!head) {
        if (head.error().stage == http::Error::Stage::body) {
            return std::unexpected("manifest parse failed: " + head.error().text);
        }
        return std::unexpected("manifest fetch failed: " + head.error().text);
    }
    if (!http::is_success(status))
        return std::unexpected("manifest HTTP " + http::status_text(status));
    auto manifest = parse_manifest(body);
    if (!manifest) return std::unexpected("manifest parse failed: " + manifest.error());
    return manifest;
}

namespace {

// Collects an archive as it arrives: one buffer, grown within the cap, progress throttled.
class Download {
  public:
    Download(std::optional<std::uint64_t> expected_size, std::uint64_t limit,
             const ProgressFn& progress)
        : expected_size_(expected_size), limit_(limit), progress_(progress) {}

    bool on_head(const http::Head& head) {
        status_ = head.status;
        if (!http::is_success(status_)) return false;
        total_ = head.content_length ? head.content_length : expected_size_;
        if (total_) reserve(std::min(*total_, limit_));
        report();
        return true;
    }

    bool on_chunk(std::span<const char> chunk) {
        if (chunk.size() > limit_ - bytes_.size()) {
            too_large_ = true;
            return false;
        }
        grow_for(chunk.size());
        const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.data());
        bytes_.insert(bytes_.end(), data, data + chunk.size());
        if (std::chrono::steady_clock::now() - last_report_ >= PROGRESS_INTERVAL) report();
        return true;
    }

    void report() {
        progress_(progress::Downloading{bytes_.size(), total_});
        last_report_ = std::chrono::steady_clock::now();
    }

    int status() const { return status_; }
    bool too_large() const { return too_large_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    // Doubles like the vector would, but never past the cap: the buffer stays below cap + one
    // read even when the announced total was wrong.
    void grow_for(std::size_t extra) {
        std::size_t needed = bytes_.size() + extra;
        if (needed <= bytes_.capacity()) return;
        std::size_t target = std::max({needed, bytes_.capacity() * 2, READ_BYTES * 4});
        reserve(std::min<std::size_t>(target, limit_));
    }

    void reserve(std::size_t capacity) {
        bytes_.reserve(capacity);
        support::prefer_huge_pages(bytes_.data(), bytes_.capacity());
    }

    std::optional<std::uint64_t> expected_size_;
    std::uint64_t limit_;
    const ProgressFn& progress_;
    std::optional<std::uint64_t> total_;
    std::vector<std::uint8_t> bytes_;
    std::chrono::steady_clock::time_point last_report_;
    int status_ = 0;
    bool too_large_ = false;
};

}  // namespace

namespace {

// curl ends a transfer that stays under the low-speed limit with a time-out that names it in
// these words; the overall time-out reads otherwise.
bool stopped_for_slowness(const http::Error& error) {
    return error.text.starts_with("operation timed out: Operation too slow");
}

// The download with a cap on the body: the 1 GiB bound, or the signed size below it.
std::expected<std::vector<std::uint8_t>, reasons::Failure> download_within(
    Store& store, const std::string& url, std::optional<std::uint64_t> expected_size,
    std::uint64_t limit, const ProgressFn& progress) {
    auto failed = [](std::string text, std::string_view reason = reasons::DOWNLOAD_FAILED) {
        return std::unexpected(reasons::Failure{reason, std::move(text)});
    };
    const auto low_speed_time = store.settings.lock()->low_speed_time;
    http::ClientOptions options;
    options.connect_timeout = DOWNLOAD_CONNECT_TIMEOUT;
    options.request_timeout = DOWNLOAD_TIMEOUT;
    options.read_size = READ_BYTES;
    options.low_speed = {LOW_SPEED_BYTES_PER_SECOND, low_speed_time};
    auto client = http::Client::create(options);
    if (!client) return failed(client.error());
    Download download(expected_size, limit, progress);
    auto head = client->get_stream(
        url, [&](const http::Head& h) { return download.on_head(h); },
        [&](std::span<const char> chunk) { return download.on_chunk(chunk); });
    if (download.too_large()) {
        if (limit < MAX_BUNDLE_BYTES) {
            return failed(fmt::format("bundle exceeds its signed size of {} bytes", limit),
                          reasons::DOWNLOAD_TOO_LARGE);
        }
        return failed("bundle exceeds maximum size", reasons::DOWNLOAD_TOO_LARGE);
    }
    if (!head) {
        if (stopped_for_slowness(head.error())) {
            return failed(fmt::format("bundle download too slow: under {} bytes/s for {} s",
                                      LOW_SPEED_BYTES_PER_SECOND, low_speed_time.count()),
                          reasons::DOWNLOAD_TOO_SLOW);
        }
        if (head.error().stage == http::Error::Stage::body) {
            return failed("bundle download interrupted: " + head.error().text);
        }
        return failed("bundle download failed: " + head.error().text);
    }
    if (!http::is_success(download.status())) {
        return failed("bundle HTTP " + http::status_text(download.status()));
    }
    download.report();
    return download.take();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, reasons::Failure> download_bytes(
    Store& store, const std::string& url, std::optional<std::uint64_t> expected_size,
    const ProgressFn& progress) {
    return download_within(store, url, expected_size, MAX_BUNDLE_BYTES, progress);
}

std::expected<std::vector<std::uint8_t>, reasons::Failure> download_signed_bytes(
    Store& store, const std::string& url, std::uint64_t signed_size, const ProgressFn& progress) {
    return download_within(store, url, signed_size, std::min(signed_size, MAX_BUNDLE_BYTES),
                           progress);
}

}  // namespace mirt::bundle_manager
