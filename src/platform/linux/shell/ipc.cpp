#include "platform/linux/shell/ipc.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "platform/linux/shell/bridge.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/main_thread.hpp"
#include "platform/linux/shell/window.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

// One pending answer to a page. The WebKit objects are touched on the main thread only; an
// answer never given is turned into a rejection when the last holder lets go.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          command_(std::move(command)) {}

    ~PendingReply() {
        auto release = [reply = reply_, context = context_, answered = answered_.load(),
                        command = command_] {
            if (!answered) {
                deliver(reply, context,
                        std::unexpected(fmt::format("command {} was not answered", command)));
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (main_thread().is_current()) {
            release();
        } else {
            main_thread().post(release);
        }
    }

    void answer(std::expected<Json, std::string> result) {
        if (answered_.exchange(true)) {
            mirt::log::get(mirt::log::LIB)->warn("command {} answered twice", command_);
            return;
        }
        auto self = shared_from_this();
        auto send = [self, result = std::move(result)] {
            deliver(self->reply_, self->context_, result);
        };
        if (main_thread().is_current()) {
            send();
        } else {
            main_thread().post(std::move(send));
        }
    }

  private:
    // The bridge script unpacks {ok, value} / {ok, error}, so a rejection is always the text.
    static void deliver(WebKitScriptMessageReply* reply, JSCContext* context,
                        const std::expected<Json, std::string>& result) {
        Json envelope = result ? Json{{"ok", true}, {"value", *result}}
                               : Json{{"ok", false}, {"error", result.error()}};
        std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        if (!value) {
            webkit_script_message_reply_return_error_message(reply, "cannot encode the reply");
            return;
        }
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void dispatch(Core& core, Window& window, const Caller& caller, const IpcMessage& message,
              const std::shared_ptr<PendingReply>& pending) {
    Reply reply = [pending](std::expected<Json, std::string> result) {
        pending->answer(std::move(result));
    };
    if (!core.ipc_handler) {
        reply(std::unexpected(
            fmt::format("command {} is not available: no IPC handler", message.command)));
        return;
    }
    if (core.ipc_handler(caller, message.command, message.args, reply) == Dispatch::handled) {
        return;
    }
    auto own = shell_command(core, window, message.command, message.args);
    if (!own) {
        reply(std::unexpected(
            fmt::format("command {} is not supported by this shell", message.command)));
        return;
    }
    reply(std::move(*own));
}

}  // namespace

void handle_script_message(Core& core, Window& window, JSCValue* value,
                           WebKitScriptMessageReply* reply) {
    auto log = mirt::log::get(mirt::log::LIB);
    GCharPtr json(jsc_value_to_json(value, 0));
    auto message = parse_message(json ? json.get() : "");
    if (!message) {
        refuse(reply, message.error());
        return;
    }
    // Only the bridge knows the token; frames of other origins reach the handler without it.
    if (!same_token(core.secrets.token, message->token)) {
        if (!core.warned_token.exchange(true)) {
            log->warn("refused IPC call {} without the bridge token in window {} ({})",
                      message->command, window.label(), window.origin());
        }
        refuse(reply, "IPC call refused: not made through the bridge");
        return;
    }
    // The origin is the view's. A document that is no longer the committed one (a call racing a
    // navigation) must not borrow the next document's rights.
    if (message->origin != window.origin()) {
        log->debug("refused IPC call {} from {} in window {} showing {}", message->command,
                   message->origin, window.label(), window.origin());
        refuse(reply, "IPC call refused: the calling document is not the one the window shows");
        return;
    }
    Caller caller{window.label(), window.origin()};
    auto pending =
        std::make_shared<PendingReply>(reply, jsc_value_get_context(value), message->command);
    try {
        dispatch(core, window, caller, *message, pending);
    } catch (const std::exception& e) {
        log->error("IPC command {} failed: {}", message->command, e.what());
        pending->answer(std::unexpected(fmt::format("command {} failed", message->command)));
    }
}

}  // namespace platform::gtk
