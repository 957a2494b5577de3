// The launcher status: its JSON, its publication, and what bundle progress shows.

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "platform/shell.hpp"
#include "support/detached.hpp"
#include "support/log.hpp"

namespace mirt::startup {

std::string_view to_string(Phase phase) {
    switch (phase) {
        case Phase::checking:
            return "checking";
        case Phase::downloading:
            return "downloading";
        case Phase::installing:
            return "installing";
        case Phase::starting:
            return "starting";
        case Phase::ready:
            return "ready";
        case Phase::error:
            return "error";
    }
    return "error";
}

support::Json to_json(const LauncherStatus& status) {
    support::Json json = support::Json::object();
    json["seq"] = status.seq;
    json["phase"] = to_string(status.phase);
    json["message"] = status.message;
    json["progress"] = status.progress ? support::Json(*status.progress) : support::Json(nullptr);
    json["detail"] = status.detail ? support::Json(*status.detail) : support::Json(nullptr);
    json["reason"] = status.reason ? support::Json(*status.reason) : support::Json(nullptr);
    return json;
}

support::Json to_json(const UpdateReady& ready) {
    support::Json json = support::Json::object();
    json["version"] = ready.version;
    return json;
}

void publish(const App& app, Phase phase, std::string message, std::optional<double> progress,
             std::optional<std::string> detail, std::optional<std::string_view> reason) {
    LauncherStatus copy;
    {
        auto status = app.launcher->STATUS.lock();
        status->phase = phase;
        status->message = std::move(message);
        status->progress = progress;
        status->detail = std::move(detail);
        status->reason = reason ? std::optional<std::string>(*reason) : std::nullopt;
        ++status->seq;
        copy = *status;
    }
    // Sent outside the lock: seq orders what pages get by event and by command.
    (void)app.shell.emit(STATUS_EVENT, to_json(copy));
}

LauncherStatus launcher_status(const App& app) {
    return app.launcher->STATUS.get();
}

std::optional<std::filesystem::path> resource_dir(const App& app) {
    auto dir = app.shell.resource_dir();
    if (!dir) {
        log::get(log::STARTUP)->warn("resource dir unavailable: {}", dir.error());
        return std::nullopt;
    }
    log::get(log::STARTUP)->info("resource dir: {}", dir->string());
    return *dir;
}

std::uint64_t megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1048576;
    std::uint64_t whole = bytes / MIB;
    std::uint64_t rest = bytes % MIB;
    if (rest > MIB / 2 || (rest == MIB / 2 && whole % 2 == 1)) ++whole;
    return whole;
}

ProgressView progress_view(const Progress& progress) {
    return std::visit(
        [](const auto& p) -> ProgressView {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, progress::Checking>) {
                return {Phase::checking, "Checking for updates…", std::nullopt};
            } else if constexpr (std::is_same_v<T, progress::Downloading>) {
                if (!p.total) {
                    return {Phase::downloading,
                            fmt::format("Downloading Mirt engine… {} MB", megabytes(p.received)),
                            std::nullopt};
                }
                std::optional<double> fraction;
                if (*p.total > 0) {
                    fraction = std::min(
                        1.0, static_cast<double>(p.received) / static_cast<double>(*p.total));
                }
                return {Phase::downloading,
                        fmt::format("Downloading Mirt engine… {} / {} MB", megabytes(p.received),
                                    megabytes(*p.total)),
                        fraction};
            } else if constexpr (std::is_same_v<T, progress::Preparing>) {
                return {Phase::installing, fmt::format("Preparing Mirt {}…", p.version),
                        std::nullopt};
            } else {
                return {Phase::installing, "Verifying and installing…", std::nullopt};
            }
        },
        progress);
}

void wait_for_boot_threads() {
    support::wait_detached();
}

}  // namespace mirt::startup
