/*
 * Keeps the mark that says up to which time the tech log index was cleared, and makes the history
 * readers respect it. Clearing moves the stored bookmarks up to the mark and resets the index
 * report; later, read_mark holds back hours before the mark and start_at_mark lifts a starting
 * bookmark to it. write_cleared_at returns the earlier value so that restore_cleared_at can undo
 * it.
 */
#include "qel_exec_history/ops_history/index_clear.hpp"

#include <array>

#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_observability/log.hpp"
#include "ops_history/opt_field.hpp"

namespace qel_exec_history::ops_history::index_clear {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kTarget = "qel::ops_history";

struct Reader {
  std::string_view bookmark;
  std::string_view done;
};
constexpr std::array<Reader, 2> kReaders{{{"ops.history.bookmark", "ops.history.backfill_done"},
                                          {"techlog.history.bookmark", "techlog.history.backfill_done"}}};

// Bookmarks only move forward: with mark 500, a bookmark of 300 becomes 500 and one of 700 stays.
// An absent bookmark is not created, but the backfill is marked done in each case, so that it does
// not go back for the cleared hours.
ms::StoreResult<void> move_reader(ms::MetricsStore& store, const Reader& reader, std::int64_t mark) {
  auto bookmark = read_meta_i64(store, reader.bookmark);
  if (!bookmark) return std::unexpected(std::move(bookmark.error()));
  if (*bookmark && **bookmark < mark) {
    if (auto done = store.meta_set(reader.bookmark, std::to_string(mark)); !done) return done;
  }
  if (auto done = store.meta_set(reader.done, "1"); !done) return done;
  log::info(kTarget, "tech log index cleared: reader moved to the clear mark",
            {{"bookmark_key", reader.bookmark}, opt_field("from", *bookmark), {"to", mark}});
  return {};
}

}  // namespace

ms::StoreResult<std::optional<std::int64_t>> read_cleared_at(ms::MetricsStore& store) {
  return read_meta_i64(store, kClearedAt);
}

ms::StoreResult<std::optional<std::string>> write_cleared_at(ms::MetricsStore& store, std::int64_t mark) {
  auto previous = store.meta_get(kClearedAt);
  if (!previous) return previous;
  if (auto done = store.meta_set(kClearedAt, std::to_string(mark)); !done) return std::unexpected(std::move(done.error()));
  return previous;
}

// An absent previous value means there was no mark, so the key is deleted rather than set to an
// empty text.
ms::StoreResult<void> restore_cleared_at(ms::MetricsStore& store, const std::optional<std::string>& previous) {
  if (previous) return store.meta_set(kClearedAt, *previous);
  return store.meta_delete(kClearedAt);
}

// Stops at the first error and leaves earlier steps stored. Running it again with the same mark is
// harmless, since moved bookmarks are no longer below it.
ms::StoreResult<void> clear(ms::MetricsStore& store, std::int64_t mark) {
  for (const auto& reader : kReaders) {
    if (auto done = move_reader(store, reader, mark); !done) return done;
  }
  auto stored = index_report::read(store);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Empties the report but keeps its times when it has a logged_at, which deleting the key would
  // lose.
  if (*stored && (*stored)->logged_at) {
    return index_report::save(store, StoredReport{IndexReport{}, (*stored)->at, (*stored)->logged_at});
  }
  return store.meta_delete(index_report::kReport);
}

// True means the hour must not be written. An unreadable mark also gives true, so that cleared
// data is not brought back by a store error. The hour equal to the mark is allowed.
bool read_mark(ms::MetricsStore& store, std::int64_t hour) {
  auto mark = read_cleared_at(store);
  if (!mark) {
    log::warn(kTarget, "index clear mark not read; hour not written", {{"error", to_string(mark.error())}});
    return true;
  }
  return *mark && hour < **mark;
}

// Returns the later of the bookmark and the mark, without storing it. Unlike read_mark, it passes
// a read error on to the caller.
ms::StoreResult<std::int64_t> start_at_mark(ms::MetricsStore& store, std::string_view bookmark_key,
                                            std::int64_t bookmark) {
  auto mark = read_cleared_at(store);
  if (!mark) return std::unexpected(std::move(mark.error()));
  if (!*mark || bookmark >= **mark) return bookmark;
  log::info(kTarget, "reader starts at the index clear mark",
            {{"bookmark_key", bookmark_key}, {"from", bookmark}, {"to", **mark}});
  return **mark;
}

}  // namespace qel_exec_history::ops_history::index_clear
