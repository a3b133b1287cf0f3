/*
 * Ties the start of the program's work to a main window that really exists, and brings that window
 * forward when the program is launched again.
 */
#include "qel_desktop/launch_guard.hpp"

#include "qel_observability/log.hpp"

namespace qel_desktop::launch_guard {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_desktop_lib::launch_guard";

}  // namespace

std::thread start_when_window_ready(qel_web_view::Shell& window, std::string label,
                                    std::function<void()> on_ready) {
  // The thread keeps a reference to window, which must outlive it. The caller has to join or
  // detach the returned thread.
  return std::thread([&window, label = std::move(label), on_ready = std::move(on_ready)] {
    // Only whether the window answers matters; a hidden window counts as ready too.
    if (auto visible = window.is_visible(label); !visible) {
      log::error(kTarget, "main window was not created (WebView2 failed); exiting without background jobs");
      window.exit(1);
      return;
    }
    log::info(kTarget, "main window answered");
    on_ready();
  });
}

void on_second_instance(qel_web_view::Shell& window, std::string_view label,
                        const qel_web_view::SecondLaunch&) {
  log::info(kTarget, "second launch: bringing the running window forward");
  auto step = window.unminimize(label);
  // Each step runs only if the one before it succeeded, so the logged error is that of the first
  // failure.
  if (step) step = window.show(label);
  if (step) step = window.focus(label);
  if (!step) log::warn(kTarget, "second launch: failed to bring the window forward", {{"error", step.error()}});
}

}  // namespace qel_desktop::launch_guard
