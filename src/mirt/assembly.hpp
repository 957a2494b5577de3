#pragma once
// Assembly of the application: log, one instance per data folder, setup hook, managed state,
// IPC handler, application context, event loop.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "mirt/app.hpp"
#include "platform/shell.hpp"

namespace platform {
class Desktop;
}

namespace mirt {

// Starts the recorder with the application's desktop, recording switch, hiding rules and outbox.
using RecorderStart = std::function<void(const App& app)>;

// Sent to the pages on every change of whether recording runs, with get_tracking_state's answer.
inline constexpr const char* TRACKING_STATE_EVENT = "mirt://tracking-state";

// Assembles the application on the platform this executable was linked with and runs its event
// loop; the process ends with the loop.
int run();

// The assembly on a given shell and desktop, logging wherever the log was set up; returns the
// loop's exit code, 0 for a later launch that handed over to the running instance, 1 when
// another instance runs on the data folder and takes no hand-over (or does not answer) or the
// shell could not be built. The desktop is shut down on every return. The shell and desktop
// must outlive the threads the application starts (the recorder runs until the process ends).
int run_with(platform::Shell& shell, platform::Desktop& desktop, RecorderStart start_recorder);
int run_with(platform::Shell& shell, platform::Desktop& desktop);

// Once the loop is ready: changes of the session's capabilities announced to the pages, tray,
// main window on the launcher page, boot, recorder. Failures of the tray or the window are
// logged and skipped.
void setup(const App& app, const RecorderStart& start_recorder);
// From now on the tray and the pages are told of every change of whether recording runs; the
// tray shows the current state at once.
void announce_recording(const App& app);
void on_run_event(const App& app, platform::RunEvent event);
void on_second_instance(const App& app);
// Every IPC call: the origin's permission first, then the application's commands; anything
// else is left to the shell.
platform::Dispatch handle_ipc(const App& app, const platform::Caller& caller,
                              const std::string& command, const platform::Json& args,
                              const platform::Reply& reply);

}  // namespace mirt
