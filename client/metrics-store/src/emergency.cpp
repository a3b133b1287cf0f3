/*
 * Brings a store down towards a target size when disk space matters more than history, and
 * measures the main file together with its write-ahead log. shrink cuts rows through
 * size_limit::cut_by_size, checkpoints the log, then has cleanup::truncate_wal cut the log file.
 * The order matters: deletes first go into the log, and the log can restart only after its frames
 * have been copied. The size helpers return 0 for what they cannot measure, so measuring never
 * fails a shrink.
 */
#include <sqlite3.h>

#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/size_limit.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::emergency {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::emergency";

std::uint64_t size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing file counts as 0 bytes, which is the usual state of the log before a first write or
  // after a clean close.
  return ec ? 0 : size;
}

std::optional<std::filesystem::path> main_file(MetricsStore& store) {
  const char* name = sqlite3_db_filename(store.connection(), "main");
  // SQLite gives an empty name for in-memory and temporary databases; these have no file to
  // measure.
  if (name == nullptr || *name == '\0' || !qel_base::unicode::is_valid_utf8(name)) return std::nullopt;
  return std::filesystem::path(name);
}

std::int64_t disk_bytes(MetricsStore& store) {
  const auto path = main_file(store);
  if (!path) return 0;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(store_disk_bytes(*path), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::uint64_t wal_size(MetricsStore& store) {
  const auto path = main_file(store);
  if (!path) return 0;
  // SQLite names the log by adding this suffix to the full file name, so it is appended to the
  // string and not as a path component.
  return size_of(path->string() + "-wal");
}

std::uint64_t store_disk_bytes(const std::filesystem::path& path) { return size_of(path) + size_of(path.string() + "-wal"); }

// The largest log that still counts as reset. It grows with the page size: 4096-byte pages give
// 65,952 bytes.
StoreResult<std::int64_t> wal_reset_bytes(MetricsStore& store) {
  auto page = cleanup::pragma_value(store, "page_size");
  if (!page) return page;
  return 16 * *page + 416;
}

StoreResult<ShrinkReport> shrink(MetricsStore& store, std::int64_t now, std::uint64_t target_bytes, const StopPredicate& stop) {
  const auto started = store.clock().steady_now();
  // Declared outside the lambda so that its counters are still there for the failure log, which
  // reports what was deleted before the error.
  SizeCut cut;
  cut.now = now;
  if (__builtin_sub_overflow(now, store.config().ops_hours_keep.count(), &cut.protect_from)) {
    // If the subtraction overflows, the boundary becomes the lowest value, earlier than any time
    // stamp.
    cut.protect_from = std::numeric_limits<std::int64_t>::min();
  }
  cut.size_limit_bytes = target_bytes;
  cut.wal_mode = true;
  // Called on the spot: its early returns all meet at the check below, so success and failure each
  // log one summary.
  auto report = [&]() -> StoreResult<ShrinkReport> {
    auto before = cleanup::file_size(store);
    if (!before) return std::unexpected(std::move(before.error()));
    const std::int64_t disk_before = disk_bytes(store);
    if (auto cut_done = size_limit::cut_by_size(store, cut, stop); !cut_done) return std::unexpected(std::move(cut_done.error()));
    auto checkpoint = cleanup::checkpoint(store);
    if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
    bool reset = false;
    // A partly copied log cannot restart, so truncation would be pointless. The shrink still
    // succeeds then, with checkpoint_complete false.
    if (checkpoint->complete()) {
      auto done = cleanup::truncate_wal(store);
      if (!done) return std::unexpected(std::move(done.error()));
      reset = *done;
      if (!reset) {
        log::warn(kTarget,
                  "qel-executor: metrics WAL was not restarted after a complete checkpoint (a reader holds a mark in it or "
                  "another writer restarted it first)",
                  {{"wal_bytes", wal_size(store)}});
      }
    }
    auto after = cleanup::file_size(store);
    if (!after) return std::unexpected(std::move(after.error()));
    // db_freed_bytes is held at 0, while disk_freed_bytes is signed, since the log can grow by
    // more than the file lost. If the file goes from 100 to 80 MiB and the log from 4 MiB to
    // nearly nothing, they are 20 and about 24 MiB.
    return ShrinkReport{static_cast<std::uint64_t>(std::max<std::int64_t>(*before - *after, 0)), disk_before - disk_bytes(store),
                        reset && !cut.wal_stuck};
  }();
  if (!report) {
    log::warn(kTarget, "qel-executor: metrics emergency shrink interrupted, finished batches stay deleted",
              {{"error", to_string(report.error())},
               {"size_limit_bytes", target_bytes},
               {"deleted_points", cut.deleted_points},
               {"deleted_calls", cut.deleted_calls},
               {"deleted_operation_hours", cut.deleted_operation_hours},
               {"merged_operation_days", cut.merged_operation_days},
               {"deleted_query_points", cut.deleted_query_points},
               {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
    return report;
  }
  log::info(kTarget, "qel-executor: metrics emergency shrink finished",
            {{"size_limit_bytes", target_bytes},
             {"db_freed_bytes", report->db_freed_bytes},
             {"disk_freed_bytes", report->disk_freed_bytes},
             {"checkpoint_complete", report->checkpoint_complete},
             {"deleted_points", cut.deleted_points},
             {"deleted_calls", cut.deleted_calls},
             {"deleted_operation_hours", cut.deleted_operation_hours},
             {"merged_operation_days", cut.merged_operation_days},
             {"deleted_query_points", cut.deleted_query_points},
             {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
  return report;
}

}  // namespace qel_metrics_store::emergency
