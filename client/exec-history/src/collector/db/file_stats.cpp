/*
 * Turns cumulative file counters into read and write volumes per round. collect takes a snapshot
 * from the poller, sums its rows by database, swaps the result into the state and compares it with
 * the one before; the first snapshot only sets the baseline. Repeated failures are counted in the
 * same state and end in switching the collection off. Points carry mebibytes, and only labelled
 * databases get their own series.
 */
#include "qel_exec_history/collector/db/file_stats.hpp"

#include <limits>

#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::db::file_stats {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector::db::file_stats";
constexpr std::uint32_t kDisableAfter = 6;
constexpr std::int32_t kLogFile = 2;
// A factor to multiply by: 1572864 bytes times this gives 1.5.
constexpr double kMebibyte = 1.0 / 1048576.0;

// Stops at the int64_t limits, since signed overflow would be undefined. Addition overflows only
// when both operands have the same sign, so the sign of b tells which limit was passed.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) * kMebibyte; }

FileSnapshot group_rows(const std::vector<FileStatsRow>& rows) {
  FileSnapshot snapshot;
  for (const auto& row : rows) {
    auto& base = snapshot[row.db_name];
    base.read_bytes = add_sat(base.read_bytes, row.num_of_bytes_read);
    base.write_bytes = add_sat(base.write_bytes, row.num_of_bytes_written);
    // The log's size is kept apart from the data files, but its reads and writes have already
    // joined the database's totals above.
    if (row.file_id == kLogFile) {
      base.log_bytes = row.size_on_disk_bytes;
    } else {
      base.data_bytes = add_sat(base.data_bytes, row.size_on_disk_bytes);
    }
  }
  return snapshot;
}

// Only the first failure of a run is a warning; later ones go to debug until collect succeeds and
// clears the mark. The count covers consecutive failures, so the sixth in a row disables the
// collection.
void note_failure(FileStatsState& state, const DbError& error) {
  state.failures = state.failures == std::numeric_limits<std::uint32_t>::max() ? state.failures : state.failures + 1;
  if (state.warned) {
    log::debug(kTarget, "file stats snapshot failed", {{"error", logged_text(error)}});
  } else {
    log::warn(kTarget, "file stats snapshot failed", {{"error", logged_text(error)}});
    state.warned = true;
  }
  if (state.failures >= kDisableAfter) {
    log::warn(kTarget, "file stats disabled until restart: the snapshot query keeps failing", {{"failures", state.failures}});
    state.disabled = true;
  }
}

SeriesPoints io_points(const FileDiff& changes, const BaseLabels& labels) {
  SeriesPoints points;
  if (changes.grown.empty()) return points;
  std::int64_t read = 0;
  std::int64_t write = 0;
  // The totals take the first two places before their values are known and are filled in by index
  // after the loop. An index stays valid when later additions move the vector's storage.
  points.emplace_back("db.io.read_bytes", 0.0);
  points.emplace_back("db.io.write_bytes", 0.0);
  for (const auto& base : changes.grown) {
    // Totals include databases without a label, so they can exceed the sum of the labelled series.
    read = add_sat(read, base.read);
    write = add_sat(write, base.write);
    if (const auto label = labels.label_of(base.name)) {
      points.emplace_back("db.base." + *label + ".read_bytes", mebibytes(base.read));
      points.emplace_back("db.base." + *label + ".write_bytes", mebibytes(base.write));
    }
  }
  points[0].second = mebibytes(read);
  points[1].second = mebibytes(write);
  return points;
}

}  // namespace

// Sorts databases into new, restarted and grown. A fall in either counter counts as a restart:
// reads going from 900 to 100 put the database in reset even if its writes grew. Equal counters
// count as growth of 0. A database missing from the current snapshot is not reported.
FileDiff diff(const FileSnapshot& previous, const FileSnapshot& current) {
  FileDiff out;
  for (const auto& [name, now] : current) {
    const auto it = previous.find(name);
    if (it == previous.end()) {
      ++out.fresh;
    } else if (now.read_bytes < it->second.read_bytes || now.write_bytes < it->second.write_bytes) {
      out.reset.push_back(name);
    } else {
      out.grown.push_back(GrownBase{name, now.read_bytes - it->second.read_bytes, now.write_bytes - it->second.write_bytes});
    }
  }
  return out;
}

FileStatsOutcome collect(FileStatsState& state, DbPoller& poller, bool sizes_due) {
  if (state.disabled) return {};
  auto snapshot = poller.snapshot_file_stats();
  if (!snapshot) {
    note_failure(state, snapshot.error());
    // state.previous is left as it was, so the next good snapshot yields a delta spanning the
    // failed rounds too.
    return {.points = {}, .drop_connection = true, .sizes_written = false};
  }
  // The call succeeded but brought no snapshot; the baseline, the failure count and the warning
  // mark all stay unchanged.
  if (!*snapshot) return {};
  if (state.warned) log::info(kTarget, "file stats restored");
  state.warned = false;
  state.failures = 0;

  // The new snapshot becomes the baseline before the comparison, so a restarted database is
  // measured from its new counters next time.
  auto old = std::exchange(state.previous, group_rows(**snapshot));
  const auto& fresh = *state.previous;
  if (!old) {
    log::info(kTarget, "file stats: first snapshot taken, deltas start with the next one", {{"bases", fresh.size()}});
    // Sizes are left out of this first round as well, even when sizes_due is set.
    return {};
  }
  const FileDiff changes = diff(*old, fresh);
  if (!changes.reset.empty()) {
    log::info(kTarget, "file stats: counters dropped for some bases; those start over", {{"reset", changes.reset.size()}});
  }
  log::debug(kTarget, "file stats delta",
             {{"grown", changes.grown.size()}, {"fresh", changes.fresh}, {"reset", changes.reset.size()}});

  FileStatsOutcome outcome{.points = io_points(changes, state.labels), .drop_connection = false, .sizes_written = false};
  if (sizes_due) {
    for (const auto& [name, base] : fresh) {
      if (const auto label = state.labels.label_of(name)) {
        outcome.points.emplace_back("db.base." + *label + ".data_bytes", mebibytes(base.data_bytes));
        outcome.points.emplace_back("db.base." + *label + ".log_bytes", mebibytes(base.log_bytes));
      }
    }
    // Set even if no database has a label: it tells that the size step ran, not that points were
    // added.
    outcome.sizes_written = true;
  }
  return outcome;
}

}  // namespace qel_exec_history::collector::db::file_stats
