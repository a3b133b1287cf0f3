// The loopback test bridge: the shell without a window, for browser tests.
// An HTTP server on 127.0.0.1 with a random port serves the page files and
// a WebSocket that carries commands and events. Only a page that knows the
// random token and comes from the bridge's own origin may connect.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qel_web_view/page_files.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_web_view {

struct TestBridgeOptions {
  PageFiles files;
  WindowSpec window;
  // Receives the one line with the page address once the bridge listens.
  std::function<void(std::string_view)> announce;
};

// "qel-test-bridge: http://127.0.0.1:<port>/?qel_token=<token>".
std::string announce_line(std::string_view address);

std::expected<std::unique_ptr<Shell>, std::string> make_test_bridge(TestBridgeOptions options);

}  // namespace qel_web_view
