#pragma once
// The log outlet: one logger per target, all writing to the same outputs (standard output and
// the product's log file), every level recorded, one line per record:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC, level in capitals)

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::log {

// The channel names are part of every log line, which people and tools read: they keep the names
// they were first given even where the code has since moved.
inline constexpr std::string_view LIB = "mirt_lib";
inline constexpr std::string_view STARTUP = "mirt_lib::startup";
inline constexpr std::string_view BUNDLE_MANAGER = "mirt_lib::bundle_manager";
inline constexpr std::string_view ENGINE_SERVER = "mirt_lib::api_bridge";
inline constexpr std::string_view RECORDER = "mirt_lib::native::recorder";

// The log file restarts empty when it would grow past this size; no older file is kept.
inline constexpr std::size_t FILE_LIMIT_BYTES = 40000;

// The logger for a target. Loggers exist from the first call; records go to every output
// attached so far (none before init, apart from captures in tests).
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Attaches standard output and, when given, the log file (its directory is created).
// Safe to call more than once; later calls replace the outputs.
void init(const std::optional<std::filesystem::path>& file);

// init() with the product's log file in `folder` (the caller's per-user log folder), or standard
// output alone when there is none. The folder's parent, the application's per-user state folder,
// is created private as well.
void init_in(const std::optional<std::filesystem::path>& folder);

// Formats one record the way every output writes it (used by the outputs and by tests).
std::string format_line(std::string_view target, spdlog::level::level_enum level,
                        std::string_view message, std::chrono::system_clock::time_point when);

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

// Collects every record while it lives; for tests.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Records of one level whose message equals `message` exactly.
    std::size_t count(spdlog::level::level_enum level, std::string_view message) const;
    // Messages of one level (and target, when given), in order.
    std::vector<std::string> messages(spdlog::level::level_enum level,
                                      std::optional<std::string_view> target = {}) const;
    void clear();

  private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace mirt::log
