#pragma once
// Pieces of the startup module shared by its source files.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mirt/bundle_manager/probation.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/startup.hpp"

namespace mirt::startup::detail {

// BOOTING held by one boot, switch or restart: cleared however it ends; an engine exit seen
// meanwhile (or a restart asked for) is then acted on.
class OperationHeld {
  public:
    // Claims BOOTING; none when another operation holds it, after `if_busy` has run under the
    // lock that the release takes too (so what it keeps is seen by that release).
    static std::unique_ptr<OperationHeld> claim(const App& app,
                                                const std::function<void()>& if_busy = {});
    OperationHeld(const OperationHeld&) = delete;
    OperationHeld& operator=(const OperationHeld&) = delete;
    ~OperationHeld();

  private:
    explicit OperationHeld(const App& app) : app_(app) {}
    App app_;
};

// Asks, from inside an operation that holds BOOTING, for the engine to be restarted with
// backoff once the operation ends, `failure` showing on the launcher.
void restart_after_operation(const App& app, engine_server::StartError failure);

// start_supervised(); a failure that is not the bundle's is shown on the launcher and tried
// again after the restart delays.
std::expected<void, engine_server::StartError> start_with_backoff(const App& app,
                                                                  const Bundle& bundle);
// A boot starts with the restart delays unused.
void forget_failures(const App& app);

// "http://127.0.0.1:47340/", checked by the URL parser the HTTP client uses.
std::expected<std::string, std::string> server_url();

// Whether `bundle` is the version on probation (`trial`), and whether its failed start sends it
// back to the bundle it replaced: only a failure by the bundle's own fault does.
bool on_probation(const std::optional<bundle_manager::Probation>& trial, const Bundle& bundle);
bool fails_its_probation(const std::optional<bundle_manager::Probation>& trial,
                         const Bundle& bundle, const engine_server::StartError& failure);

// Mirt started on a version whose probation record was left by an earlier run.
void resume_probation(const App& app);
// Forgets the restart count and the probation timer (tests).
void reset_supervision(const App& app);

}  // namespace mirt::startup::detail
