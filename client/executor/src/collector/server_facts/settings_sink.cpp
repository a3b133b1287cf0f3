/*
 * Connects db snapshot answers to the stored server facts: check only tests that an answer can be
 * read, while merge reads it again, derives the DBMS settings and writes them into the snapshot.
 */
#include "qel_executor/collector/server_facts/settings_sink.hpp"

#include "qel_executor/collector/server_facts/server_facts.hpp"

namespace qel_executor::collector::server_facts {

namespace facts = commands::server_facts;

// nullopt is the good result here; a string is the reason the answer could not be read.
std::optional<std::string> FactsSettingsSink::check(const db_snapshot::Json& answer) const {
  auto read = facts::read_server_settings(answer);
  if (read) return std::nullopt;
  return read.error().text();
}

// Reader and store errors both come back as text. stored = false is no error: there was no
// snapshot to merge into, so nothing was written.
std::expected<FactsSettingsSink::Merged, std::string> FactsSettingsSink::merge(qel_metrics_store::MetricsStore& store,
                                                                               const db_snapshot::Json& answer,
                                                                               std::int64_t now) {
  auto read = facts::read_server_settings(answer);
  if (!read) return std::unexpected(read.error().text());
  auto merged = merge_dbms_settings(store, facts::derive_dbms_settings(*read), now);
  if (!merged) return std::unexpected(qel_metrics_store::to_string(merged.error()));
  return Merged{.stored = merged->snapshot_found, .noted = merged->moments};
}

}  // namespace qel_executor::collector::server_facts
