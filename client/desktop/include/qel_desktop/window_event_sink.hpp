// The session bridge's window events, delivered through the shell.
#pragma once

#include <memory>

#include "qel_desktop/bridge/window_events.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_desktop {

std::shared_ptr<bridge::WindowEventSink> shell_event_sink(qel_web_view::Shell& window);

}  // namespace qel_desktop
