// The shell back end of this run, and the shell operations of the page that
// the program itself answers (its version and the updater).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "qel_desktop/config.hpp"
#include "qel_desktop/runtime.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_desktop {

// The test bridge when asked for and built in, else the window.
std::expected<std::unique_ptr<qel_web_view::Shell>, std::string> make_shell(const DesktopConfig& config,
                                                                                     bool test_bridge);

// "shell.app_version", "shell.updater_check", "shell.updater_download_and_install".
// The updater's work runs on the runtime, never on the window's loop.
qel_web_view::Dispatcher shell_operations(const DesktopConfig& config, Runtime& runtime);

}  // namespace qel_desktop
