/*
 * Runs one pass over the infobases: for each, leftovers of an earlier write are settled, the
 * export folder is listed, and its files are taken one by one through reading, grouping into
 * hours, storing and removal. A file that cannot be stored or removed stops its own base, while
 * the other bases still get their turn. The runner carries state from round to round, and the end
 * of each round trims it.
 */
#include <algorithm>
#include <exception>

#include "bsp_history/meta_keys.hpp"
#include "qel_exec_history/bsp_history/gaps.hpp"
#include "qel_exec_history/bsp_history/targets.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_metrics_store/ops_write.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::bsp_history::runner {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kRoundTarget = "qel::bsp_history";
constexpr std::string_view kJob = "bsp history";

std::chrono::milliseconds since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
}

// Repeats the same write while the store reports busy and returns the last result, good or bad.
// With three attempts allowed it goes write, pause, write, pause, write, and gives up without a
// final pause. An error other than busy ends it at once, and a limit of zero still allows one
// write.
ms::StoreResult<ms::HoursAndMetaCounts> write_with_retry(BspRunner& runner, const std::vector<ms::OperationHour>& hours,
                                                         const std::vector<ms::MetaUpdate>& updates) {
  const auto start = runner.clock->steady_now();
  const auto& policy = runner.config.busy_retry;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto written = ms::ops_write::write_ops_hours_and_meta(runner.store, hours, updates);
    if (written) {
      ms::busy::log_busy_end(kJob, attempt, since(*runner.clock, start), ms::busy::kWentThrough);
      return written;
    }
    if (attempt >= policy.attempts || !ms::busy::is_busy(written.error())) {
      ms::busy::log_busy_end(kJob, attempt, since(*runner.clock, start), ms::busy::kGivenUp);
      return written;
    }
    ms::busy::log_retry(policy, kJob, attempt, written.error());
    runner.pause(policy.pause);
  }
}

// The read, with anything it throws turned into a failed read.
std::expected<reader::ExportReadOutcome, reader::ReadFailure> read_guarded(BspRunner& runner, const files::ExportFile& file,
                                                                          std::chrono::system_clock::time_point at) {
  std::string description;
  try {
    return runner.read_file(file.path, runner.config.max_file_bytes, at);
  } catch (const std::exception& e) {
    description = std::string("the read ended abnormally: ") + e.what();
  } catch (...) {
    description = "the read ended abnormally";
  }
  log::error(kRoundTarget, "bsp history: export file reading panicked", {{"file", file.name}, {"panic", description}});
  return std::unexpected(reader::ReadFailure{"чтение прервалось паникой: " + description});
}

FileOutcome file_step(BspRunner& runner, const InfobaseEntry& infobase, const std::filesystem::path& dir,
                      const files::ExportFile& file, std::chrono::system_clock::time_point at) {
  auto outcome = read_guarded(runner, file, at);
  if (!outcome) return {reader::retry_or_aside(runner.reader_state, infobase.name, dir, file, outcome.error(), at)};
  // Reaching this line means the file could be read, even if its content is broken or truncated,
  // so the entry for failed reads of this path is dropped.
  runner.reader_state.not_read.erase(file.path);
  auto* parsed = std::get_if<reader::Parsed>(&*outcome);
  if (parsed == nullptr) return {reader::check_file(runner.reader_state, infobase.name, dir, file, *outcome, at)};

  auto& measurements = parsed->measurements;
  // insert reports false when the path is already in the set, so seen is true for a file parsed
  // earlier and still remembered, for example after a failed write. Conflicting targets in it are
  // then logged at debug level, not again as warnings.
  const bool seen = !runner.parsed_files.insert(file.path).second;
  const auto target_json = targets::to_json(infobase.name, measurements, seen);
  // Both the targets and the count have to be taken before the measurements are moved into the
  // grouping below.
  const std::uint64_t count = measurements.size();
  const auto hour_records = hours::group(infobase.name, std::move(measurements), runner.users);
  // The mark travels in the same store call as the hours. If the process stops before the file is
  // removed, pending finds the name in the next round and removes the file instead of storing it
  // again.
  std::vector<ms::MetaUpdate> updates{{.merge_json = false, .key = keys::pending(infobase.label), .value = file.name}};
  if (target_json) updates.push_back({.merge_json = true, .key = keys::targets(infobase.label), .value = *target_json});

  auto written = write_with_retry(runner, hour_records, updates);
  if (!written) {
    log::error(kRoundTarget, "bsp history: export file not written; base waits for next round",
               {{"infobase", infobase.name}, {"file", file.name}, {"error", to_string(written.error())}});
    // The file stays in the folder and is tried again in a later round; the files after it wait as
    // well.
    return {.counters = {.failed = 1}, .stop_base = true};
  }
  return write_file_hours(runner.store, infobase, file, count, written->written, written->refused);
}

// An unusable name or an absent folder returns zero counters and is no failure, while an unsettled
// mark or a failed listing adds one to failed.
BspRoundCounters infobase_step(BspRunner& runner, const InfobaseEntry& infobase, std::int64_t now) {
  BspRoundCounters counters;
  const auto dir = export_dir(runner.config.root, infobase.name);
  if (!dir) {
    log::warn(kRoundTarget, "bsp history: infobase name is not a safe folder name; base skipped", {{"infobase", infobase.name}});
    return counters;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec) || ec) {
    log::debug(kRoundTarget, "bsp history: no export dir; base skipped", {{"infobase", infobase.name}, {"dir", dir->string()}});
    return counters;
  }
  const auto at = std::chrono::system_clock::time_point{std::chrono::seconds(std::max<std::int64_t>(now, 0))};
  clean_aside(infobase.name, *dir, at);
  // This must come before the listing: a list taken earlier would still hold the file removed
  // here, or one whose hours are already stored.
  if (!pending(runner.store, infobase, *dir)) {
    counters.failed += 1;
    return counters;
  }
  const auto listing = files::list_export_files(*dir);
  if (!listing) {
    log::warn(kRoundTarget, "bsp history: export dir not listed",
              {{"infobase", infobase.name}, {"dir", dir->string()}, {"error", listing.error().message()}});
    counters.failed += 1;
    return counters;
  }
  counters.missed_exports += gaps::check(runner.store, infobase, *listing, now);
  for (const auto& file : *listing) {
    const FileOutcome outcome = file_step(runner, infobase, *dir, file, at);
    // Counters are added before the stop is checked, so the file that stops the base is counted
    // too.
    counters += outcome.counters;
    if (outcome.stop_base) break;
  }
  return counters;
}

// A status error also counts as gone, so an entry whose path can no longer be examined does not
// stay in the runner's state.
bool gone(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found || ec;
}

// Integer division rounds toward zero, so a negative time with a remainder needs one hour less:
// 7300 gives 7200, and -1 gives -3600.
std::int64_t floor_hour(std::int64_t t) { return (t / 3600 - (t % 3600 < 0 ? 1 : 0)) * 3600; }

}  // namespace

// The name has to be a single folder directly under the root. Separators, a colon and control
// characters are refused, and so is a double dot anywhere, even in "a..b". On Windows a name with
// a drive colon could replace the root when joined.
std::optional<std::filesystem::path> export_dir(const std::filesystem::path& root, std::string_view name) {
  const bool unsafe = name.empty() || name == "." || name.find("..") != std::string_view::npos ||
                      std::ranges::any_of(name, [](char c) {
                        // Without the cast, bytes above 0x7F would be negative where char is
                        // signed, and names with non-ASCII letters would be refused as control
                        // characters.
                        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                      });
  if (unsafe) return std::nullopt;
  return root / std::filesystem::path(std::string(name));
}

BspRoundCounters round(BspRunner& runner, std::int64_t now) {
  const auto start = runner.clock->steady_now();
  BspRoundCounters counters;
  log::info(kRoundTarget, "bsp history round started", {{"root", runner.config.root.string()}});
  auto infobases = runner.infobases();
  if (!infobases) {
    log::warn(kRoundTarget, "bsp history: infobases not read from profile; round skipped", {{"error", infobases.error()}});
  } else {
    for (const auto& infobase : *infobases) counters += infobase_step(runner, infobase, now);
  }
  hours::prune_active_users(runner.users, floor_hour(now) - kUserHours);
  // Files removed during this round leave the set here, so it does not grow with every export ever
  // read.
  std::erase_if(runner.parsed_files, gone);
  std::erase_if(runner.reader_state.not_read, [](const auto& entry) { return gone(entry.first); });
  finish_round(counters, since(*runner.clock, start));
  return counters;
}

// The duration is clamped at zero because a negative count would turn into a huge number in the
// unsigned cast.
void finish_round(const BspRoundCounters& c, std::chrono::milliseconds duration) {
  log::info(kRoundTarget, "bsp history round finished",
            {{"files_read", c.files_read},
             {"measurements", c.measurements},
             {"hour_records", c.hour_records},
             {"skipped_merged", c.skipped_merged},
             {"waiting", c.waiting},
             {"set_aside", c.set_aside},
             {"missed_exports", c.missed_exports},
             {"failed", c.failed},
             {"duration_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0))}});
}

}  // namespace qel_exec_history::bsp_history::runner
