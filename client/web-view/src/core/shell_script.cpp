/*
 * Assembles the page script from a shared core and one of two transports. The core keeps the
 * waiting promises by call id and the handlers by event name; a transport supplies `post` for
 * outgoing text, while incoming text goes to `deliver`. The parts are joined inside one function,
 * so the maps stay out of the page's global scope. The core mentions `post` before the transport
 * defines it, which works because it is first called after the whole script has run.
 */
#include "qel_web_view/shell_script.hpp"

#include <string_view>

namespace qel_web_view {
namespace {

// `post` is defined by the back end's part; `deliver` is what it calls with
// each text from the shell.
constexpr std::string_view kCore = R"js(
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const deliver = (text) => {
    let message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (typeof message.event === 'string') {
      for (const handler of [...(listeners.get(message.event) || [])]) {
        try { handler(message.payload); } catch (e) { console.error(e); }
      }
      return;
    }
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.ok) waiting.resolve(message.value); else waiting.reject(new Error(String(message.error)));
  };
  const shell = Object.freeze({
    platform: PLATFORM,
    invoke(command, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try { post(JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args })); }
        catch (e) { pending.delete(id); reject(e instanceof Error ? e : new Error(String(e))); }
      });
    },
    listen(event, handler) {
      const list = listeners.get(event) || [];
      list.push(handler);
      listeners.set(event, list);
      return () => {
        const now = listeners.get(event) || [];
        const at = now.indexOf(handler);
        if (at >= 0) now.splice(at, 1);
      };
    },
    __deliver: deliver,
  });
  Object.defineProperty(window, 'qelShell', { value: shell, writable: false, configurable: false });
)js";

// If `postMessage` throws, `invoke` catches it, forgets the call and rejects its promise.
constexpr std::string_view kWebkit = R"js(
  const post = (text) => window.webkit.messageHandlers.qel.postMessage(text);
)js";

// Calls made while the socket is connecting wait in `outbox` and go out in order once it opens. On
// close the waiting promises are rejected, since their answers can no longer arrive; a later
// `post` throws, which `invoke` turns into a rejection.
constexpr std::string_view kBridge = R"js(
  const token = new URLSearchParams(location.search).get('qel_token') || '';
  const outbox = [];
  const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                               '/__qel/ws?token=' + encodeURIComponent(token));
  socket.addEventListener('open', () => { while (outbox.length) socket.send(outbox.shift()); });
  socket.addEventListener('message', (e) => deliver(String(e.data)));
  socket.addEventListener('close', () => {
    for (const [id, waiting] of pending) waiting.reject(new Error('shell connection closed'));
    pending.clear();
  });
  const post = (text) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else if (socket.readyState === WebSocket.CONNECTING) outbox.push(text);
    else throw new Error('shell connection closed');
  };
)js";

std::string assemble(std::string_view transport, std::string_view platform) {
  std::string core(kCore);
  const std::string marker = "PLATFORM";
  // Done before the transport is appended, so the first match is the value in the core. The name
  // goes between single quotes unescaped and must hold no quote or backslash.
  core.replace(core.find(marker), marker.size(), "'" + std::string(platform) + "'");
  // A second run in the same window stops here; `qelShell` is not configurable, so defining it
  // again would throw.
  std::string script = "(() => {\n  if (window.qelShell) return;\n";
  script += core;
  script += transport;
  script += "})();\n";
  return script;
}

}  // namespace

std::string webkit_shell_script() { return assemble(kWebkit, "webkitgtk"); }
std::string bridge_shell_script() { return assemble(kBridge, "test-bridge"); }

}  // namespace qel_web_view
