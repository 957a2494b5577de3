#pragma once
// The whole application against what a user would run instead, on one private desktop: an Xvfb
// display with a window manager, a private message bus, a private home with the benchmark
// bundle installed and active, and a FIFO the bundle's server writes its reports to (the page
// parsed, recording switched on). Contenders:
//   mirt         the release application, which starts the engine itself
//   minibrowser  WebKitGTK's MiniBrowser and `node server.js` started at the same moment
//   chromium     `chromium --app=` and `node server.js` started at the same moment
// The peers open a waiting page that polls the engine every 10 ms, then opens its page: the
// same engine, the same bundle, the same node. Everything started is stopped by process id.
//
// The benchmarks using this run the engine on 127.0.0.1:47340: run them in a private network
// namespace (scripts/bench does).

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/xvfb_harness.hpp"
#include "support/measure.hpp"

namespace bench::app {

enum class Kind { mirt, minibrowser, chromium };
std::string name_of(Kind kind);
inline constexpr Kind PEERS[] = {Kind::minibrowser, Kind::chromium};

class Stage;

// One running contender: the processes it was started as (their descendants belong to it).
class Contender {
  public:
    Contender(Contender&&) = default;
    Contender& operator=(Contender&&) = default;
    ~Contender();

    Kind kind() const { return kind_; }
    // Seconds from the spawn to the page's DOMContentLoaded, told by the page.
    std::expected<double, std::string> wait_loaded(std::chrono::seconds limit);
    // Proportional set size in bytes, summed over every process of the contender.
    std::uint64_t pss_bytes() const;
    std::uint64_t uss_bytes() const;
    // The same by process: its command line's first word and its PSS in bytes.
    std::vector<std::pair<std::string, std::uint64_t>> pss_by_process() const;
    // CPU time (ns) of the first process started (the shell, for mirt).
    std::uint64_t main_cpu_ns() const;
    // CPU time (ns) of everything else of the contender.
    std::uint64_t helpers_cpu_ns() const;
    pid_t main_pid() const { return processes_.front().pid(); }
    // Brings the window up: a second launch of mirt (as from the desktop's menu); the peers'
    // windows are shown from the start.
    std::expected<void, std::string> show();
    // Out of sight as a user leaves it: mirt's window closed to the tray, the peers' minimised.
    std::expected<void, std::string> hide();
    // Asks the page to switch recording on through the shell's bridge; mirt only.
    std::expected<void, std::string> switch_recording_on();
    // Stops every process of the contender and waits until the engine's port is free.
    void stop();

  private:
    friend class Stage;
    Contender(Stage& stage, Kind kind) : stage_(&stage), kind_(kind) {}
    std::vector<pid_t> tree() const;
    std::expected<std::string, std::string> window_id() const;
    std::expected<mirt::test::CommandResult, std::string> click_close(const std::string& id) const;

    Stage* stage_;
    Kind kind_;
    std::chrono::steady_clock::time_point started_;
    std::vector<mirt::test::ChildProcess> processes_;
};

class Stage {
  public:
    static std::expected<std::unique_ptr<Stage>, std::string> create(const std::string& tag);
    ~Stage();

    std::expected<Contender, std::string> start(Kind kind);
    // A line the bundle's server reported, within `limit`; lines that do not match are skipped.
    std::expected<void, std::string> await_report(const std::string& line,
                                                  std::chrono::milliseconds limit);
    // Forgets reports left over from an earlier contender.
    void drain_reports();
    const mirt::test::XvfbSession& display() const { return *display_; }
    const std::filesystem::path& home() const { return scratch_->path(); }
    mirt::test::EnvOverrides session_env() const;

  private:
    Stage() = default;
    std::expected<void, std::string> start_tray();
    std::expected<void, std::string> install_bundle();
    std::vector<mirt::test::ChildProcess> spawn_peer(Kind kind);
    std::expected<mirt::test::ChildProcess, std::string> spawn(
        const std::vector<std::string>& argv, const mirt::test::EnvOverrides& extra,
        const std::string& log);

    std::unique_ptr<ScratchDir> scratch_;
    std::unique_ptr<mirt::test::XvfbSession> display_;
    std::unique_ptr<mirt::test::PrivateBus> bus_;
    std::unique_ptr<mirt::test::ChildProcess> tray_;  // the session's StatusNotifierItem watcher
    std::filesystem::path bundle_dir_;
    std::string bundle_version_;
    std::filesystem::path engine_home_;
    int report_fd_ = -1;
};

// Proportional set size of one process from /proc/PID/smaps_rollup, in bytes (0 when gone).
std::uint64_t pss_bytes(pid_t pid);
// Its unique set size (private clean + private dirty): unlike PSS, the same however many other
// processes on the machine map the same libraries.
std::uint64_t uss_bytes(pid_t pid);

// "uptime" load averages, printed beside the figures of a run on a shared machine.
std::string load_average();

}  // namespace bench::app
