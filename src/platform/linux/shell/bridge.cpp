#include "platform/linux/shell/bridge.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cctype>

#include "platform/linux/shell/gobject_ptr.hpp"
#include "support/hex.hpp"
#include "support/json.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace platform::gtk {
namespace {

// @TOKEN@, @DISPATCH@ and @HANDLER@ are replaced by JSON strings.
constexpr std::string_view SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__MIRT__')) return;
  // Taken now, before any page script runs, so the page cannot swap them under us.
  const post = Function.prototype.call.bind(channel.postMessage, channel);
  const TOKEN = @TOKEN@;
  const ORIGIN = location.protocol + '//' + location.host;

  const reason = (e) => typeof e === 'string' ? e
    : (e && typeof e.message === 'string') ? e.message : String(e);

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string' || cmd === '') {
        reject('invoke: the command must be a non-empty string');
        return;
      }
      try {
        const message = { token: TOKEN, origin: ORIGIN, cmd, args: args === undefined ? {} : args };
        post(message).then((r) => {
          if (r && r.ok === true) resolve(r.value);
          else reject(r && typeof r.error === 'string' ? r.error : 'invalid reply from the shell');
        }, (e) => reject(reason(e)));
      } catch (e) {
        reject(reason(e));
      }
    });
  }

  const listeners = new Map();
  let nextId = 1;
  function dispatch(event, payload) {
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try { l.handler(payload); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, @DISPATCH@, { value: dispatch });

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject('event.listen: the handler must be a function');
    }
    const id = nextId++;
    return invoke('event:listen', { event, handler: id }).then(() => {
      listeners.set(id, { event, handler });
      return () => {
        if (!listeners.delete(id)) return;
        invoke('event:unlisten', { event, eventId: id }).catch(() => {});
      };
    });
  }

  // A primary-button press on an element marked as a drag region moves the window.
  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || !t.hasAttribute('data-mirt-drag-region')) return;
    e.preventDefault();
    invoke('window:start_dragging', {}).catch((err) => console.warn('start_dragging:', err));
  }, true);

  const bridge = Object.freeze({ invoke, event: Object.freeze({ listen }) });
  Object.defineProperty(window, '__MIRT__', { value: bridge, enumerable: true });
})();
)JS";

std::string js_string(std::string_view text) {
    // ASCII-only JSON is also a valid JavaScript string literal.
    return Json(std::string(text)).dump(-1, ' ', true);
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::expected<BridgeSecrets, std::string> make_bridge_secrets() {
    auto token = mirt::support::random_hex(32);
    if (!token) return std::unexpected(token.error());
    auto suffix = mirt::support::random_hex(16);
    if (!suffix) return std::unexpected(suffix.error());
    return BridgeSecrets{*token, "__mirt_event_" + *suffix};
}

std::string bridge_script(const BridgeSecrets& secrets) {
    std::string script(SCRIPT);
    replace_all(script, "@HANDLER@", js_string(MESSAGE_HANDLER));
    replace_all(script, "@TOKEN@", js_string(secrets.token));
    replace_all(script, "@DISPATCH@", js_string(secrets.dispatcher));
    return script;
}

std::string event_script(const BridgeSecrets& secrets, std::string_view event,
                         const Json& payload) {
    return fmt::format("(d => {{ if (typeof d === 'function') d({}, {}); }})(window[{}]);",
                       js_string(event), payload.dump(-1, ' ', true),
                       js_string(secrets.dispatcher));
}

std::expected<IpcMessage, std::string> parse_message(std::string_view json) {
    auto parsed = mirt::support::parse_json_strict(json);
    if (!parsed) return std::unexpected("malformed IPC message: " + parsed.error());
    const Json& value = *parsed;
    if (!value.is_object()) return std::unexpected("malformed IPC message: not an object");
    IpcMessage message;
    message.token = mirt::support::member_if<std::string>(value, "token").value_or("");
    message.origin = mirt::support::member_if<std::string>(value, "origin").value_or("");
    auto command = mirt::support::member_if<std::string>(value, "cmd");
    if (!command || command->empty())
        return std::unexpected("malformed IPC message: no command name");
    message.command = std::move(*command);
    auto args = value.find("args");
    message.args = args == value.end() || args->is_null() ? Json::object() : *args;
    return message;
}

bool same_token(std::string_view expected, std::string_view given) {
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return diff == 0;
}

std::string origin_of(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return "null";
    std::string origin = "null";
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (scheme && host && *host) {
        GCharPtr lower_scheme(g_ascii_strdown(scheme, -1));
        GCharPtr lower_host(g_ascii_strdown(host, -1));
        int port = g_uri_get_port(parsed);
        // IPv6 literals keep their brackets in an origin.
        bool ipv6 = std::string_view(host).find(':') != std::string_view::npos;
        origin = ipv6 ? fmt::format("{}://[{}]", lower_scheme.get(), lower_host.get())
                      : fmt::format("{}://{}", lower_scheme.get(), lower_host.get());
        // A default port is not part of the origin ("http://h:80" is "http://h").
        std::string_view s = lower_scheme.get();
        bool default_port = (port == 80 && (s == "http" || s == "ws")) ||
                            (port == 443 && (s == "https" || s == "wss"));
        if (port >= 0 && !default_port) origin += fmt::format(":{}", port);
    }
    g_uri_unref(parsed);
    return origin;
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace platform::gtk
