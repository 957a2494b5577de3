#include "support/log.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "mirt/config.hpp"
#include "support/private_dir.hpp"

namespace mirt::log {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARN";
        default:
            return "ERROR";
    }
}

// Base for our outputs: every output writes exactly format_line() and a line feed.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line =
            format_line(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
        line.push_back('\n');
        write_line(line);
    }
    void flush_() override {}
    virtual void write_line(const std::string& line) = 0;
};

class StdoutSink final : public LineSink {
    void write_line(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
};

// Appends to the log file; when a line would take the file past the limit, the file is started
// afresh, so it never holds more than FILE_LIMIT_BYTES and no older copy is left behind.
class SizeLimitedFileSink final : public LineSink {
  public:
    explicit SizeLimitedFileSink(std::filesystem::path path) : path_(std::move(path)) {
        // The user's alone (window titles pass through it), and never inherited by a child.
        int fd =
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        struct stat info {};
        if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &info) != 0 || !(file_ = ::fdopen(fd, "a"))) {
            ::close(fd);
            return;
        }
        size_ = static_cast<std::size_t>(info.st_size);
    }
    ~SizeLimitedFileSink() override {
        if (file_) std::fclose(file_);
    }
    bool is_open() const { return file_ != nullptr; }

  private:
    void write_line(const std::string& line) override {
        if (!file_) return;
        if (size_ + line.size() > FILE_LIMIT_BYTES) {
            // Appending: after the truncation the next write starts the file afresh.
            std::fflush(file_);
            if (::ftruncate(::fileno(file_), 0) != 0) return;
            size_ = 0;
        }
        size_ += std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::sink> stdout_sink;
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static that may still log
    return *instance;
}

}  // namespace

std::string format_line(std::string_view target, spdlog::level::level_enum level,
                        std::string_view message, std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line(stamp);
    line.append("[").append(target).append("][").append(level_name(level)).append("] ");
    line.append(message);
    return line;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto found = reg.loggers.find(target);
    if (found != reg.loggers.end()) return found->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.outputs);
    logger->set_level(spdlog::level::trace);
    reg.loggers.emplace(std::string(target), logger);
    return logger;
}

void init(const std::optional<std::filesystem::path>& file) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.stdout_sink) reg.outputs->remove_sink(reg.stdout_sink);
    if (reg.file_sink) reg.outputs->remove_sink(reg.file_sink);
    reg.file_sink.reset();
    reg.stdout_sink = std::make_shared<StdoutSink>();
    reg.outputs->add_sink(reg.stdout_sink);
    if (file && support::make_private_dir(file->parent_path())) {
        auto sink = std::make_shared<SizeLimitedFileSink>(*file);
        if (sink->is_open()) {
            reg.file_sink = sink;
            reg.outputs->add_sink(sink);
        }
    }
}

void init_in(const std::optional<std::filesystem::path>& folder) {
    // The per-user state folder of the application holds the logs (and the instance socket).
    if (folder && folder->has_parent_path()) (void)support::make_private_dir(folder->parent_path());
    if (folder) {
        init(*folder / (std::string(config::PRODUCT_NAME) + ".log"));
    } else {
        init(std::nullopt);
    }
}

// ---- Capture ----------------------------------------------------------------------------

struct Capture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Record> records;
    std::mutex read_mutex;

    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(read_mutex);
        records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                           std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

Capture::Capture() : sink_(std::make_shared<Sink>()) {
    registry().outputs->add_sink(sink_);
}

Capture::~Capture() {
    registry().outputs->remove_sink(sink_);
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(sink_->read_mutex);
    return sink_->records;
}

std::size_t Capture::count(spdlog::level::level_enum level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& r : records()) {
        if (r.level == level && r.message == message) ++n;
    }
    return n;
}

std::vector<std::string> Capture::messages(spdlog::level::level_enum level,
                                           std::optional<std::string_view> target) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
        if (r.level == level && (!target || r.target == *target)) out.push_back(r.message);
    }
    return out;
}

void Capture::clear() {
    std::lock_guard lock(sink_->read_mutex);
    sink_->records.clear();
}

}  // namespace mirt::log
