#pragma once
// The recorder's way to the engine: records go out in the order they were taken, and those the
// engine could not take (it was restarting, or not ours) wait in memory, a bounded number of
// them, until it serves again. Nothing of it ever goes to disk. The last records delivered are
// kept for the page to show what was recorded.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/time.hpp"

namespace mirt::engine_server {
class EngineServer;
}

namespace mirt::recording {

// What one post came to.
enum class Delivery {
    delivered,  // the engine took it (or already held it)
    retry,      // the engine could not be reached or failed for now: worth sending again
    refused,    // the engine answered that it will not take it: sending again changes nothing
};

// A half-open range of instants [from, to); an end left out is open.
struct TimeRange {
    std::optional<support::WallTime> from;
    std::optional<support::WallTime> to;
};

struct SentRecord {
    std::string sent_at;  // RFC 3339, local time
    support::Json body;   // exactly as posted
};

class Outbox {
  public:
    // About ten minutes of records: a window sample every 15 s, a bucket snapshot every 10 s.
    static constexpr std::size_t HELD_RECORDS = 100;
    static constexpr std::size_t RECENT_RECORDS = 50;

    struct Options {
        // Posts one body; called with the outbox's lock held, so records leave in order.
        std::function<Delivery(const support::Json& body)> post;
        // Whether our engine serves now; while not, nothing is attempted.
        std::function<bool()> may_post;
        std::function<support::WallTime()> now = support::wall_now;
        std::size_t capacity = HELD_RECORDS;
    };
    explicit Outbox(Options options);

    // Sends what is held, oldest first, then `body`; whatever cannot go now is held.
    void send(support::Json body);
    // Sends what is held, oldest first, while the engine takes it.
    void flush();

    std::size_t held() const;
    // The last RECENT_RECORDS records delivered, oldest first.
    std::vector<SentRecord> recent() const;
    // Drops the records in `range`, delivered and held alike, once the user has deleted that
    // range from the engine: a window sample lies in it by its instant, a bucket when its five
    // minutes meet it. Answers how many were dropped.
    std::size_t forget(const TimeRange& range);

  private:
    // Sends the front of the queue until it is empty or a post must wait. Lock held.
    void drain();
    void hold(support::Json body);
    void remember(const support::Json& body);

    Options options_;
    mutable std::mutex mutex_;
    std::deque<support::Json> held_;
    std::deque<SentRecord> recent_;
    std::size_t dropped_ = 0;  // held records pushed out since the last delivery
};

// An outbox to the engine of `server`, posting only while it serves (defined with the recorder).
std::shared_ptr<Outbox> make_engine_outbox(std::shared_ptr<engine_server::EngineServer> server);

}  // namespace mirt::recording
