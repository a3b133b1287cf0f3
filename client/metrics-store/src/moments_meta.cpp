/*
 * Writes moments, changes to their details, their labels and the related meta values, each call
 * within one write transaction. Keeping moments and meta together means a stored bookmark cannot
 * get ahead of the moments it accounts for, nor fall behind them. Any failed statement ends the
 * work with its error.
 */
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::moments {

namespace {

// An absent text is bound as SQL NULL. For entry this matters: NULL stays outside the partial
// unique index, so moments without an entry never collide with each other.
sql::Param nullable_text(const std::optional<std::string>& text) {
  return text ? sql::Param(std::string_view(*text)) : sql::Param(nullptr);
}

}  // namespace

StoreResult<void> write_moments_and_meta(MetricsStore& store, std::span<const Moment> batch,
                                         std::span<const std::pair<std::string, std::string>> meta) {
  return write_moments_and_meta(store, batch, {}, meta);
}

StoreResult<void> write_moments_and_meta(MetricsStore& store, std::span<const Moment> batch,
                                         std::span<const MomentAmendment> amended,
                                         std::span<const std::pair<std::string, std::string>> meta) {
  // With nothing to write, no transaction is begun.
  if (batch.empty() && amended.empty() && meta.empty()) return {};
  return detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    for (const Moment& m : batch) {
      // The conflict target repeats the condition of the partial index, without which SQLite would
      // not match it. A second moment of the same entry is skipped and the stored one stays
      // unchanged; other constraint failures still end the batch.
      auto ran = sql::cached_run(
          store.statements(),
          "INSERT INTO moments (kind, level, source, ts, title, details, infobase, entry, label)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
          "ON CONFLICT (entry) WHERE entry IS NOT NULL DO NOTHING",
          {std::string_view(m.kind), std::string_view(m.level), std::string_view(m.source), m.ts, std::string_view(m.title),
           nullable_text(m.details), nullable_text(m.infobase), nullable_text(m.entry), nullable_text(m.label)});
      if (!ran) return std::unexpected(std::move(ran.error()));
    }
    for (const MomentAmendment& a : amended) {
      // Runs after the inserts, so an amendment can reach a moment from the same batch. An entry
      // that is not stored changes no row and is no error.
      auto ran = sql::cached_run(store.statements(), "UPDATE moments SET details = ?2 WHERE entry = ?1",
                                 {std::string_view(a.entry), std::string_view(a.details)});
      if (!ran) return std::unexpected(std::move(ran.error()));
    }
    for (const auto& [key, value] : meta) {
      auto ran = sql::cached_run(store.statements(),
                                 "INSERT INTO meta (key, value) VALUES (?1, ?2)\nON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                 {std::string_view(key), std::string_view(value)});
      if (!ran) return std::unexpected(std::move(ran.error()));
    }
    return {};
  });
}

// Stores labels by moment id. The caller sets last with the final batch, and the marker that some
// moments still lack a label goes in the same transaction, so it cannot vanish while those labels
// are unsaved.
StoreResult<void> label_unlabelled(MetricsStore& store, std::span<const std::pair<std::int64_t, std::string>> labels,
                                   bool last) {
  return detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    for (const auto& [id, label] : labels) {
      auto ran = sql::cached_run(store.statements(), "UPDATE moments SET label = ?2 WHERE id = ?1", {id, std::string_view(label)});
      if (!ran) return std::unexpected(std::move(ran.error()));
    }
    if (!last) return {};
    auto ran = sql::cached_run(store.statements(), "DELETE FROM meta WHERE key = ?1", {kUnlabelledKey});
    if (!ran) return std::unexpected(std::move(ran.error()));
    return {};
  });
}

}  // namespace qel_metrics_store::moments
