// The program's built-in configuration: identity, the main window, the page
// and the updater. Fixed at build time; nothing is read at run time.
#pragma once

#include <expected>
#include <string>

#include "qel_base/version.hpp"
#include "qel_web_view/page_files.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_desktop {

struct UpdaterSettings {
  // HTTPS address of the update manifest; empty leaves the updater off.
  std::string endpoint;
  // Base64 of the raw 32-byte Ed25519 public key the releases are signed
  // with; empty leaves the updater off.
  std::string public_key;
};

struct DesktopConfig {
  std::string product_name;
  std::string program_name;
  std::string version;
  std::string identifier;
  qel_web_view::WindowSpec main_window;
  qel_web_view::PageFiles page;
  UpdaterSettings updater;
};

// The release named in crash reports, to the log server and in the session
// hello: the product version, like everywhere else.
inline constexpr std::string_view kComponentRelease = qel_base::kProductVersion;

DesktopConfig build_context();

struct ContextError {
  bool thread_failed = false;  // else the routine itself failed
  std::string text;
};

// Runs build_context on a thread of its own with an 8 MiB stack.
std::expected<DesktopConfig, ContextError> build_context_on_own_thread();

}  // namespace qel_desktop
