// The desktop program's start of the background jobs (collector, histories,
// disk guard): once the main window answers, on the launch guard's thread,
// never the window's.
#pragma once

#include <filesystem>

#include "qel_desktop/runtime.hpp"
#include "qel_desktop/state.hpp"

namespace qel_desktop {

// Starts the jobs as a client of the collector service and lets them run
// for the rest of the process; a process that does not hold the client
// writer lock leaves a retry thread waiting for it.
void start_background_jobs(const ShellState& shell, const std::filesystem::path& data_dir, Runtime& runtime);

}  // namespace qel_desktop
