#pragma once
// A listener-ownership answer set by the test: yes unless told otherwise.

#include <atomic>

#include "platform/listeners.hpp"

namespace platform::fake {

class FakeListenerOwnership final : public ListenerOwnership {
  public:
    void set_held(bool held) { held_.store(held); }
    std::expected<bool, std::string> held_by_tree(int, std::uint16_t) override {
        return held_.load();
    }
    std::expected<bool, std::string> connection_held_by_tree(int, std::uint16_t,
                                                             std::uint16_t) override {
        return held_.load();
    }

  private:
    std::atomic<bool> held_{true};
};

}  // namespace platform::fake
