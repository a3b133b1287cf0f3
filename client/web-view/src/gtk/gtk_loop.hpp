// Running a piece of work on the GTK loop's thread from any thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace qel_web_view {

inline void on_loop(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qel_web_view
