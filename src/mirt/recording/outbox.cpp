#include "mirt/recording/outbox.hpp"

#include "support/log.hpp"

namespace mirt::recording {
namespace {

constexpr std::chrono::minutes BUCKET_LENGTH{5};

// Whether [from, to) meets `range`; a record whose time cannot be read counts as in it, so
// forgetting never keeps what the user meant to delete.
bool meets(const TimeRange& range, const std::string& from, std::chrono::nanoseconds length) {
    auto start = support::parse_rfc3339(from);
    if (!start) return true;
    const auto end = *start + length;
    return (!range.from || end > *range.from) && (!range.to || *start < *range.to);
}

bool in_range(const TimeRange& range, const support::Json& body) {
    if (auto window = body.find("window"); window != body.end()) {
        return meets(range, support::member_if<std::string>(*window, "timestamp").value_or(""),
                     std::chrono::nanoseconds(1));
    }
    if (auto bucket = body.find("bucket"); bucket != body.end()) {
        return meets(range, support::member_if<std::string>(*bucket, "bucketStart").value_or(""),
                     BUCKET_LENGTH);
    }
    return true;
}

template <typename Records, typename Body>
std::size_t erase_in(Records& records, const TimeRange& range, Body body) {
    return std::erase_if(records,
                         [&](const auto& record) { return in_range(range, body(record)); });
}

}  // namespace

Outbox::Outbox(Options options) : options_(std::move(options)) {}

void Outbox::send(support::Json body) {
    std::lock_guard lock(mutex_);
    hold(std::move(body));
    drain();
}

void Outbox::flush() {
    std::lock_guard lock(mutex_);
    drain();
}

void Outbox::drain() {
    if (held_.empty()) return;
    if (options_.may_post && !options_.may_post()) {
        log::get(log::RECORDER)
            ->debug("recorder: engine not serving; {} record(s) held", held_.size());
        return;
    }
    while (!held_.empty()) {
        const Delivery delivery = options_.post(held_.front());
        if (delivery == Delivery::retry) return;
        if (delivery == Delivery::delivered) remember(held_.front());
        held_.pop_front();
        if (dropped_ != 0) {
            log::get(log::RECORDER)
                ->warn("recorder: the engine was away too long; {} record(s) were lost", dropped_);
            dropped_ = 0;
        }
    }
}

void Outbox::hold(support::Json body) {
    // A full queue gives up its oldest record: memory stays bounded however long the engine
    // is away.
    if (held_.size() >= options_.capacity) {
        held_.pop_front();
        ++dropped_;
    }
    held_.push_back(std::move(body));
}

void Outbox::remember(const support::Json& body) {
    if (recent_.size() >= RECENT_RECORDS) recent_.pop_front();
    recent_.push_back({support::format_rfc3339_local(options_.now()), body});
}

std::size_t Outbox::held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

std::vector<SentRecord> Outbox::recent() const {
    std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::size_t Outbox::forget(const TimeRange& range) {
    std::lock_guard lock(mutex_);
    return erase_in(
               held_, range, [](const support::Json& body) -> const auto& { return body; }) +
           erase_in(
               recent_, range, [](const SentRecord& record) -> const auto& { return record.body; });
}

}  // namespace mirt::recording
