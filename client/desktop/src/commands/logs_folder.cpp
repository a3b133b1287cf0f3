/*
 * Serves two requests for diagnostics: opening the log folder in the system's file manager and
 * handing out a snapshot of the traced frames.
 */
#include <filesystem>
#include <system_error>

#include "commands/command_bodies.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop::commands {
namespace {

namespace log = qel_observability;

}  // namespace

boost::asio::awaitable<CommandResult> open_logs_folder(CommandContext& c) {
  const auto dir = qel_observability::file::log_dir();
  if (!dir) co_return std::unexpected(std::string("data_local_dir() unavailable on this host"));
  std::error_code error;
  // An error while checking also gives false, so creating the folder is tried in that case too.
  if (!std::filesystem::exists(*dir, error)) {
    std::filesystem::create_directories(*dir, error);
    // A failed creation does not end the command; the result of open_folder below decides what the
    // page is told.
    if (error)
      log::warn("qel::logs", "failed to ensure log dir before opening", {{"error", error.message()}, {"path", dir->string()}});
  }
  const std::string path = dir->string();
  if (auto opened = c.window.open_folder(path); !opened)
    co_return std::unexpected("failed to spawn file explorer for " + path + ": " + opened.error());
  log::info("qel::logs", "opened log folder", {{"path", path}});
  // Null stands for success with nothing to return.
  co_return nullptr;
}

CommandResult debug_copy_trace(CommandContext& c) {
  log::info("qel::debug", "qel_debug_copy_trace: returning trace buffer snapshot", {{"frame_count", c.shell.trace->size()}});
  return c.shell.trace->snapshot(*c.shell.clock);
}

}  // namespace qel_desktop::commands
