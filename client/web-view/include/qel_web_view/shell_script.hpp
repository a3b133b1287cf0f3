// The script that gives the page `window.qelShell` before any page script
// runs: invoke(command, args) → Promise, listen(event, handler) → unsubscribe,
// and the back end's name in `platform`.
#pragma once

#include <string>

namespace qel_web_view {

// Posts through window.webkit.messageHandlers.qel; answers and events come
// back through window.qelShell.__deliver(text).
std::string webkit_shell_script();

// Talks over the WebSocket /__qel/ws on the page's own origin with the token
// that the page address carries as `qel_token`.
std::string bridge_shell_script();

}  // namespace qel_web_view
