/*
 * Deletes rows older than a cutoff in short write transactions, hands free pages back to the file
 * system and keeps the write-ahead log bounded. delete_batch runs a text such as delete_older_text
 * builds, sizes each batch by how long the one before it took, and calls checkpoint_in_pass once
 * the log has grown to its bound. When a checkpoint cannot finish and the log stays that large,
 * checkpoint_in_pass sets the store's log_held flag, and delete_batch stops at its next turn.
 * truncate_wal shrinks the log file itself and has an effect only after a complete checkpoint.
 */
#include "qel_metrics_store/cleanup.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "qel_metrics_store/size_limit.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::cleanup {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::cleanup";
constexpr std::int64_t kReclaimPages = 64;
constexpr auto kShrinkAbove = std::chrono::milliseconds(250);
// A quarter of kShrinkAbove: a batch just under 62.5 ms lands near 125 ms when doubled, well short
// of the 250 ms that would halve it again, so the size does not swing back and forth.
constexpr auto kGrowBelow = std::chrono::microseconds(62'500);
constexpr auto kSlowBatch = std::chrono::milliseconds(500);
// A batch after which the write-ahead log holds this much, or a quarter of
// the store where that is less, is followed by a checkpoint, as the roll-up's
// large transactions are: with automatic checkpoints off, a cut of millions
// of rows would otherwise leave them all in the log.
constexpr std::int64_t kCheckpointAboveBytes = 16'777'216;

int note_frames(void* frames, sqlite3*, const char*, int count) {
  *static_cast<int*>(frames) = count;
  // SQLite passes the hook's result on to the statement that committed, so anything but SQLITE_OK
  // would make a finished commit look failed.
  return SQLITE_OK;
}

// While alive, the frames the log holds after each commit of the connection.
// The store turns automatic checkpoints off, so no other hook is replaced.
class FrameCount {
 public:
  explicit FrameCount(sqlite3* connection) : connection_(connection) { sqlite3_wal_hook(connection_, note_frames, &frames_); }
  ~FrameCount() { sqlite3_wal_hook(connection_, nullptr, nullptr); }
  // SQLite keeps the address of frames_, so the object must stay where it was built; deleting the
  // copies also rules out moves.
  FrameCount(const FrameCount&) = delete;
  FrameCount& operator=(const FrameCount&) = delete;
  std::int64_t frames() const { return frames_; }

 private:
  sqlite3* connection_;
  int frames_ = 0;
};

// The log's size at which a pass checkpoints.
StoreResult<std::int64_t> checkpoint_bytes(MetricsStore& store) {
  auto size = file_size(store);
  if (!size) return size;
  // A 40 MiB store gives 10 MiB, a 100 MiB store is capped at 16 MiB.
  return std::min(kCheckpointAboveBytes, *size / 4);
}

// The frames after which a cut checkpoints.
StoreResult<std::int64_t> checkpoint_frames(MetricsStore& store) {
  auto page = pragma_value(store, "page_size");
  if (!page) return page;
  auto bytes = checkpoint_bytes(store);
  if (!bytes) return bytes;
  return std::max<std::int64_t>(1, *bytes / std::max<std::int64_t>(*page, 1));
}

// Halves the batch after a slow transaction, doubles it after a fast one and leaves it alone in
// between. From 1000 rows, 300 ms gives 500, 50 ms gives 2000 and 100 ms keeps 1000, each then
// limited to largest.
std::int64_t adapt(std::int64_t batch, std::chrono::nanoseconds took, std::int64_t largest) {
  if (took > kShrinkAbove) {
    batch /= 2;
  } else if (took < kGrowBelow) {
    // Doubling saturates, because signed overflow would be undefined behaviour.
    batch = batch > std::numeric_limits<std::int64_t>::max() / 2 ? std::numeric_limits<std::int64_t>::max() : batch * 2;
  }
  // The floor is 16 rows, lowered to largest when the configured limit is smaller, since
  // std::clamp needs its lower bound not to exceed the upper.
  return std::clamp(batch, std::min<std::int64_t>(16, largest), largest);
}

}  // namespace

// Builds a DELETE with ?1 as an exclusive cutoff and ?2 as the row limit, oldest rows first. The
// inner SELECT carries the LIMIT because a plain DELETE accepts one only in special SQLite builds.
// Tables named points_ are addressed by (series_id, ts), the others by id. A table name cannot be
// bound, so it is pasted in and must be a known identifier.
std::string delete_older_text(std::string_view table) {
  if (table.starts_with("points_")) {
    return fmt::format("DELETE FROM {0} WHERE (series_id, ts) IN (SELECT series_id, ts FROM {0} WHERE ts < ?1 ORDER BY ts LIMIT ?2)",
                       table);
  }
  if (table == "moments") {
    return "DELETE FROM moments WHERE id IN (SELECT id FROM moments WHERE ts < ?1 ORDER BY ts, id LIMIT ?2)";
  }
  return fmt::format("DELETE FROM {0} WHERE id IN (SELECT id FROM {0} WHERE ts < ?1 ORDER BY ts LIMIT ?2)", table);
}

StoreResult<std::uint64_t> delete_batch(MetricsStore& store, std::string_view text, std::int64_t cutoff,
                                        const StopPredicate& stop) {
  // The configured count is unsigned; capping it at INT64_MAX keeps the cast from turning it
  // negative, which SQLite would read as no limit.
  const auto largest = static_cast<std::int64_t>(std::min<std::uint64_t>(store.config().cleanup_batch_rows, INT64_MAX));
  auto bound = checkpoint_frames(store);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // The variable does not get in the way of log::info below: a name before :: is looked up only
  // among namespaces, types and templates.
  const FrameCount log(store.connection());
  std::uint64_t total = 0;
  for (;;) {
    // Checked between transactions only, so a stop request never cuts a batch in half. Batches
    // already committed stay deleted, though their count is not returned.
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    // Ending here is not an error: the rows that are left still match the cutoff and can go in a
    // later pass.
    if (store.log_held()) return total;
    const std::int64_t batch = std::min(largest, store.cleanup_batch());
    auto transaction = detail::WriteTransaction::begin(store);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto deleted = sql::execute(store.connection(), text, {cutoff, batch}); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    const auto deleted = static_cast<std::uint64_t>(sql::changed_rows(store.connection()));
    const auto started = transaction->started();
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    const auto took = store.clock().steady_now() - started;
    // The size is kept in the store, so the next call starts from what this one learned. The time
    // measured includes the commit.
    store.cleanup_batch() = adapt(batch, took, largest);
    if (took >= kSlowBatch) {
      log::info(kTarget, "qel-executor: slow metrics cleanup batch committed",
                {{"deleted_rows", deleted},
                 {"portion_rows", batch},
                 {"duration_ms", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())}});
    }
    total += deleted;
    // Runs after the commit, because a checkpoint cannot run inside the connection's own write
    // transaction.
    if (log.frames() >= *bound) {
      if (auto done = checkpoint_in_pass(store); !done) return std::unexpected(std::move(done.error()));
    }
    // A short batch, say 300 rows of 500, means nothing older than the cutoff is left. When the
    // last rows fill a batch exactly, one more empty turn finds that out.
    if (deleted < static_cast<std::uint64_t>(batch)) return total;
  }
}

StoreResult<std::uint64_t> reclaim_free_pages(MetricsStore& store) {
  const auto started = store.clock().steady_now();
  auto before = pragma_value(store, "freelist_count");
  if (!before) return std::unexpected(std::move(before.error()));
  if (auto vacuumed = sql::execute(store.connection(), fmt::format("PRAGMA incremental_vacuum({})", kReclaimPages)); !vacuumed) {
    return std::unexpected(std::move(vacuumed.error()));
  }
  auto after = pragma_value(store, "freelist_count");
  if (!after) return std::unexpected(std::move(after.error()));
  // Another connection may free pages between the two readings, so the difference can be negative
  // and is held at 0.
  const auto reclaimed = static_cast<std::uint64_t>(std::max<std::int64_t>(*before - *after, 0));
  log::info(kTarget, "qel-executor: metrics free pages reclaimed in a short transaction",
            {{"requested_pages", kReclaimPages},
             {"reclaimed_pages", reclaimed},
             {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
  if (reclaimed > 0) store.yield_after_commit();
  return reclaimed;
}

// PASSIVE copies what it can without waiting for readers or writers, so success does not mean that
// the whole log was copied; callers ask the report's complete().
StoreResult<WalCheckpointReport> checkpoint(MetricsStore& store) {
  const auto started = store.clock().steady_now();
  auto statement = sql::Statement::prepare(store.connection(), "PRAGMA wal_checkpoint(PASSIVE)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  WalCheckpointReport report;
  if (*row) report = {statement->column_int(0), statement->column_int(1), statement->column_int(2)};
  log::info(kTarget, "qel-executor: metrics WAL checkpoint finished outside writer transaction",
            {{"busy", report.busy},
             {"log_frames", report.log_frames},
             {"checkpointed_frames", report.checkpointed_frames},
             {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
  return report;
}

// An unfinished checkpoint alone does not stop the pass. The flag is set only when the log file
// has also reached the bound, since further deletes would then only make it grow.
StoreResult<void> checkpoint_in_pass(MetricsStore& store) {
  auto report = checkpoint(store);
  if (!report) return std::unexpected(std::move(report.error()));
  if (report->complete() || store.log_held()) return {};
  auto bound = checkpoint_bytes(store);
  if (!bound) return std::unexpected(std::move(bound.error()));
  const std::uint64_t wal = emergency::wal_size(store);
  if (wal < static_cast<std::uint64_t>(*bound)) return {};
  store.log_held() = true;
  log::info(kTarget, "qel-executor: metrics pass stops writing until the next: a reader holds the write-ahead log at its bound",
            {{"wal_bytes", wal}, {"bound_bytes", *bound}, {"checkpointed_frames", report->checkpointed_frames},
             {"log_frames", report->log_frames}});
  return {};
}

namespace {

constexpr std::string_view kResetKey = "emergency_shrink.wal_reset";

// Puts a key and removes it in one transaction: meta ends as it was and no other connection sees
// the key, yet pages are written, which is what makes SQLite restart a fully copied log.
StoreResult<void> reset_transaction(MetricsStore& store) {
  return detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    if (auto put = sql::execute(store.connection(), "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '')", {kResetKey}); !put) {
      return put;
    }
    return sql::execute(store.connection(), "DELETE FROM meta WHERE key = ?1", {kResetKey});
  });
}

}  // namespace

// Returns whether the log is now within its limit; false is a normal outcome, for example when a
// reader still uses the log. With the size limit at 0, SQLite cuts the file down when the next
// write restarts it, and reset_transaction is that write.
StoreResult<bool> truncate_wal(MetricsStore& store) {
  auto limit = emergency::wal_reset_bytes(store);
  if (!limit) return std::unexpected(std::move(limit.error()));
  if (emergency::wal_size(store) <= static_cast<std::uint64_t>(*limit)) return true;
  if (auto zero = sql::execute(store.connection(), "PRAGMA journal_size_limit = 0"); !zero) {
    return std::unexpected(std::move(zero.error()));
  }
  auto reset = reset_transaction(store);
  // Runs before reset is checked, so a failed reset does not leave the connection with a limit of
  // 0. If both fail, the reset error is returned and the other is only logged.
  auto restored = sql::execute(store.connection(), "PRAGMA journal_size_limit = 16777216");
  if (!restored) {
    log::warn(kTarget, "qel-executor: metrics WAL size limit not restored after the WAL reset", {{"error", to_string(restored.error())}});
  }
  if (!reset) return std::unexpected(std::move(reset.error()));
  if (!restored) return std::unexpected(std::move(restored.error()));
  return emergency::wal_size(store) <= static_cast<std::uint64_t>(*limit);
}

StoreResult<std::int64_t> pragma_value(MetricsStore& store, std::string_view name) {
  auto value = sql::query_optional_int(store.connection(), fmt::format("PRAGMA {}", name));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::unexpected(MetricsStoreError::sqlite(SqliteFailure{101, 101, "query returned no rows"}));
  return std::max<std::int64_t>(**value, 0);
}

// Size by page count, free pages included: 10,000 pages of 4096 bytes are 40,960,000 bytes. Pages
// still in the log count as well, so this can differ from the size of the file on disk.
StoreResult<std::int64_t> file_size(MetricsStore& store) {
  auto pages = pragma_value(store, "page_count");
  if (!pages) return pages;
  auto size = pragma_value(store, "page_size");
  if (!size) return size;
  return *pages * *size;
}

}  // namespace qel_metrics_store::cleanup
