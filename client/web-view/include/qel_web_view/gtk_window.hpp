// The shell as a WebKitGTK window: the page served from the built-in files
// under the app origin qel://app, commands through a script message
// handler, answers and events through evaluated script.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "qel_web_view/page_files.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_web_view {

struct GtkWindowOptions {
  PageFiles files;
  WindowSpec window;
};

inline constexpr std::string_view kAppOrigin = "qel://app";

// Fails when no display can be opened.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_window(GtkWindowOptions options);

}  // namespace qel_web_view
