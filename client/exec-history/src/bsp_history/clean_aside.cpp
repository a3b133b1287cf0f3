/*
 * Deletes export files that have lain in the aside folder for more than kAsideMaxAgeSeconds,
 * counted from their last write time to the caller's now. A missing folder ends the call silently,
 * while another failure to open it is logged. An entry that cannot be examined or deleted is
 * skipped without a log and does not stop the rest.
 */
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::bsp_history::runner {

namespace {

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

void clean_aside(std::string_view infobase, const std::filesystem::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir / files::kAsideDir, ec);
  if (ec == std::errc::no_such_file_or_directory) return;
  if (ec) {
    qel_observability::warn("qel::bsp_history", "bsp history: aside dir not cleaned",
                            {{"infobase", infobase}, {"error", ec.message()}});
    return;
  }
  const std::int64_t now_s = unix_seconds(now);
  for (; it != std::filesystem::directory_iterator{}; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Only files the history itself set aside are ever deleted.
    if (!files::parse_export_name(name)) continue;
    std::error_code entry_error;
    // The status is that of the entry itself, so a symbolic link is not a regular file and stays.
    if (!std::filesystem::is_regular_file(it->symlink_status(entry_error)) || entry_error) continue;
    const auto modified = std::filesystem::last_write_time(it->path(), entry_error);
    if (entry_error) continue;
    const std::int64_t age = now_s - unix_seconds(std::chrono::file_clock::to_sys(modified));
    if (age <= kAsideMaxAgeSeconds) continue;
    // False also means the file was already gone, so the log names only files this call deleted.
    if (!std::filesystem::remove(it->path(), entry_error) || entry_error) continue;
    qel_observability::info("qel::bsp_history", "bsp history: old aside file removed", {{"infobase", infobase}, {"file", name}});
  }
}

}  // namespace qel_exec_history::bsp_history::runner
