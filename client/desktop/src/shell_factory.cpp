#include "qel_desktop/shell_factory.hpp"

#include <iostream>

#include "qel_platform/web_view/gtk_window.hpp"
#ifdef QEL_TEST_BRIDGE
#include "qel_platform/web_view/test_bridge.hpp"
#endif

namespace qel_desktop {

std::expected<std::unique_ptr<qel_platform::web_view::Shell>, std::string> make_shell(const DesktopConfig& config,
                                                                                     bool test_bridge) {
#ifdef QEL_TEST_BRIDGE
  if (test_bridge) {
    return qel_platform::web_view::make_test_bridge({.files = config.page,
                                                     .window = config.main_window,
                                                     .announce = [](std::string_view line) {
                                                       std::cout << line << std::endl;
                                                     }});
  }
#else
  if (test_bridge) return std::unexpected(std::string("this build has no test bridge"));
#endif
  return qel_platform::web_view::make_gtk_window({.files = config.page, .window = config.main_window});
}

qel_platform::web_view::Dispatcher shell_operations(const DesktopConfig& config) {
  return [version = config.version](qel_platform::web_view::Invocation& invocation) {
    if (invocation.command == "shell.app_version") {
      invocation.responder.resolve(version);
      return true;
    }
    return false;
  };
}

}  // namespace qel_desktop
