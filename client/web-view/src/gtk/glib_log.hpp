// The records GTK, GLib and WebKit write go to the program's own logger.
#pragma once

#include <glib.h>

namespace qel_web_view {

// Before the first window; later calls do nothing.
void route_glib_log();

}  // namespace qel_web_view
