// What happens around the main window that is not a page command: the
// guard that waits for the window to answer before anything runs in the
// background, and the hand-over of a second launch.
#pragma once

#include <functional>
#include <thread>

#include "qel_web_view/shell.hpp"
#include "qel_web_view/single_instance.hpp"

namespace qel_desktop::launch_guard {

// Waits on its own thread until the main window answers a visibility
// query, then runs `on_ready` there; without an answer the program exits
// with status 1 and nothing runs.
std::thread start_when_window_ready(qel_web_view::Shell& window, std::string label,
                                    std::function<void()> on_ready);

// The running instance's side of a second launch: bring the window forward.
void on_second_instance(qel_web_view::Shell& window, std::string_view label,
                        const qel_web_view::SecondLaunch& launch);

}  // namespace qel_desktop::launch_guard
