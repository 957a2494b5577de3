#pragma once
// The page side of the IPC bridge: the script injected into every top frame, the messages it
// sends, and the script that delivers events to it.
//
// Subframes of other origins can reach window.webkit.messageHandlers without the bridge, and the
// native side only knows the top frame's address. So the bridge keeps a per-process random token
// in its closure and sends it with every call; calls without it are refused. The dispatcher for
// events sits under a random, non-enumerable name.

#include <expected>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace platform::gtk {

// The name pages post to: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view MESSAGE_HANDLER = "mirt";

struct BridgeSecrets {
    std::string token;       // 64 hex digits
    std::string dispatcher;  // the global name of the event dispatcher
};

// Per-process secrets from /dev/urandom (made on first use).
std::expected<BridgeSecrets, std::string> make_bridge_secrets();

// The user script injected at document start into the top frame.
std::string bridge_script(const BridgeSecrets& secrets);

// A script that hands one event to the page's listeners (harmless where no bridge exists).
std::string event_script(const BridgeSecrets& secrets, std::string_view event, const Json& payload);

struct IpcMessage {
    std::string token;
    std::string origin;  // as the bridge saw its document's address; checked, never trusted
    std::string command;
    Json args;
};

// Decodes a message posted by the bridge (JSON text).
std::expected<IpcMessage, std::string> parse_message(std::string_view json);

// Compares without an early exit, so timing tells nothing about the token.
bool same_token(std::string_view expected, std::string_view given);

// scheme://host[:port] of an absolute address, lower case; "null" when it has no host.
std::string origin_of(std::string_view uri);

// Event names: letters, digits, '-', '/', ':', '_'; not empty.
bool valid_event_name(std::string_view name);

}  // namespace platform::gtk
