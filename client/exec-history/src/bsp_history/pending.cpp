/*
 * Settles an export file once its hours are in the store. The caller writes the hours together
 * with a mark naming the file; then the file is removed, and last the mark is cleared. One
 * function does this straight after the write, and the other finishes a leftover mark before the
 * base is read again. Both keep the order of file first, mark second, because the mark is what
 * stops a stored file from being read a second time.
 */
#include "bsp_history/meta_keys.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::bsp_history::runner {

namespace log = qel_observability;

namespace {

constexpr std::string_view kTarget = "qel::bsp_history";

// Removes a file; a missing one counts as removed.
std::error_code remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
}

}  // namespace

bool pending(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase, const std::filesystem::path& dir) {
  const std::string key = keys::pending(infobase.label);
  auto mark = store.meta_get(key);
  // The outer result tells whether the store answered, the inner one whether a mark exists. A
  // failed read holds the base back, since a stored file might still lie in the folder.
  if (!mark) {
    log::warn(kTarget, "bsp history: pending mark not read", {{"infobase", infobase.name}, {"error", to_string(mark.error())}});
    return false;
  }
  if (!*mark) return true;
  const std::string& name = **mark;
  // Only a name of the export form is ever joined to the folder.
  if (files::parse_export_name(name)) {
    // Returning here leaves the mark in place, so the next call tries the same removal again.
    if (const auto ec = remove_file(dir / name)) {
      log::error(kTarget, "bsp history: already written export file not removed; base waits",
                 {{"infobase", infobase.name}, {"file", name}, {"error", ec.message()}});
      return false;
    }
    log::info(kTarget, "bsp history: already written export file removed", {{"infobase", infobase.name}, {"file", name}});
  }
  // A mark whose name is not of the export form also gets here: no file is touched and the mark is
  // dropped.
  if (auto done = store.meta_delete(key); !done) {
    log::warn(kTarget, "bsp history: pending mark not cleared", {{"infobase", infobase.name}, {"error", to_string(done.error())}});
    return false;
  }
  return true;
}

FileOutcome write_file_hours(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase,
                             const files::ExportFile& file, std::uint64_t measurements, std::uint64_t written,
                             std::uint64_t skipped) {
  if (skipped > 0) {
    log::warn(kTarget, "bsp history: hours of already merged days not written and lost",
              {{"infobase", infobase.name}, {"file", file.name}, {"hours", skipped}});
  }
  // The hours are already stored, so the counters report them along with the failure. Stopping the
  // base keeps the next file's write from replacing the mark that still names this file.
  if (const auto ec = remove_file(file.path)) {
    log::error(kTarget, "bsp history: written export file not removed; base waits for next round",
               {{"infobase", infobase.name}, {"file", file.name}, {"error", ec.message()}});
    FileOutcome out{.counters = {.measurements = measurements, .hour_records = written, .skipped_merged = skipped, .failed = 1},
                    .stop_base = true};
    return out;
  }
  log::info(kTarget, "bsp history: export file read",
            {{"infobase", infobase.name}, {"file", file.name}, {"measurements", measurements}, {"hour_records", written}});
  // A mark left behind does no harm to the result: pending later finds the file missing, counts it
  // as removed and clears the mark.
  if (auto done = store.meta_delete(keys::pending(infobase.label)); !done) {
    log::warn(kTarget, "bsp history: pending mark not cleared", {{"infobase", infobase.name}, {"error", to_string(done.error())}});
  }
  return {.counters = {.files_read = 1, .measurements = measurements, .hour_records = written, .skipped_merged = skipped}};
}

}  // namespace qel_exec_history::bsp_history::runner
