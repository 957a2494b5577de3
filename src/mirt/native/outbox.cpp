#include "mirt/native/outbox.hpp"

#include "support/log.hpp"

namespace mirt::native {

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

}  // namespace mirt::native
