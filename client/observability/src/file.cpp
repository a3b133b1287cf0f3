/*
 * Builds the paths of the program's data and log folders and the dated names of log files. When
 * the local app data folder can't be found, both paths are nullopt; nothing is created on disk
 * here.
 */
#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_observability/file.hpp"
#include "qel_platform/known_folders.hpp"

namespace qel_observability {

std::optional<std::filesystem::path> program_data_dir() {
  auto base = qel_platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "com.qel.desktop";
}

namespace file {

std::optional<std::filesystem::path> log_dir() {
  auto data = program_data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

std::string log_file_name(std::string_view prefix, std::int64_t unix_day) {
  const auto date = qel_base::time::civil_from_days(unix_day);
  const auto stem = fmt::format("{:04}-{:02}-{:02}.log", date.year, date.month, date.day);
  // An empty prefix brings no leading dot: day 0 gives "1970-01-01.log", or "app.1970-01-01.log"
  // with the prefix "app".
  return prefix.empty() ? stem : fmt::format("{}.{}", prefix, stem);
}

}  // namespace file
}  // namespace qel_observability
