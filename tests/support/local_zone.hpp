#pragma once
// Runs a test in a given local time zone (TZ), restoring the previous zone at the end.

#include <ctime>
#include <optional>
#include <string>

#include "support/test_env.hpp"

namespace mirt::test {

class LocalZone {
  public:
    explicit LocalZone(const std::string& zone) {
        env_.emplace("TZ", zone);
        tzset();
    }
    ~LocalZone() {
        env_.reset();
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<ScopedEnv> env_;
};

}  // namespace mirt::test
