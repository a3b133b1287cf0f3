/*
 * Reads stored moments back by period, kind, level, entry or id, and ranks level names for
 * filtering. The queries are assembled from a shared column list, most of them also from a shared
 * ordering, and all end in one collector that turns rows into values. Queries with a fixed text go
 * through the store's statement cache, while those with a list of values are prepared for each
 * call. Periods include their start and exclude their end, so adjoining periods do not return a
 * moment twice.
 */
#include "qel_metrics_store/moments.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/store.hpp"
#include "sql.hpp"

namespace qel_metrics_store::moments {

namespace {

// Several spellings may share a rank, and ranks start at 1 because parse_level returns 0 for an
// unknown name.
constexpr std::array<std::pair<std::string_view, int>, 6> kLevels{
    {{"info", 1}, {"warn", 2}, {"warning", 2}, {"error", 3}, {"critical", 4}, {"fatal", 4}}};

// Ends in an open WHERE for each query to complete. The column order is fixed by the indexes in
// collect, so the two must change together.
constexpr std::string_view kColumns = "SELECT id, kind, level, source, ts, title, details, infobase, label FROM moments WHERE ";
// The id settles the order of moments with equal ts, so a limited read cuts at a definite place.
// It ends before the limit's placeholder, whose number differs between queries.
constexpr std::string_view kOrder = " ORDER BY ts DESC, id DESC LIMIT ";

// SQLite's LIMIT is signed and treats a negative value as no limit. A plain cast would turn the
// largest unsigned value into -1, so anything above the signed maximum is held at that maximum.
std::int64_t clamp_limit(std::uint64_t limit) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

// Steps an already bound statement until it has no more rows. An error drops the rows gathered so
// far. The entry column is not selected, so entry comes back empty even for moments that have one.
StoreResult<std::vector<StoredMoment>> collect(sql::Statement& statement) {
  std::vector<StoredMoment> out;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    out.push_back(StoredMoment{statement.column_int(0),
                               Moment{.kind = statement.column_text(1),
                                      .level = statement.column_text(2),
                                      .source = statement.column_text(3),
                                      .ts = statement.column_int(4),
                                      .title = statement.column_text(5),
                                      .details = statement.column_optional_text(6),
                                      .infobase = statement.column_optional_text(7),
                                      .entry = std::nullopt,
                                      .label = statement.column_optional_text(8)}});
  }
  // A cached statement left in the middle of its run would keep its read open, so it is reset
  // before the rows are returned.
  statement.reset();
  return out;
}

StoreResult<std::vector<StoredMoment>> cached_read(MetricsStore& store, const std::string& text,
                                                   std::initializer_list<sql::Param> params) {
  auto statement = store.statements().get(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  return collect(**statement);
}

// A read whose IN list of texts follows the period and the limit.
StoreResult<std::vector<StoredMoment>> read_in(MetricsStore& store, std::string_view column, std::int64_t from,
                                               std::int64_t to, std::span<const std::string> values, std::uint64_t limit) {
  std::string placeholders;
  // Numbers 1 to 3 are taken by the period and the limit, so three values give "?4, ?5, ?6".
  for (std::size_t i = 0; i < values.size(); ++i) placeholders += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 4);
  const std::string text = fmt::format("{}ts >= ?1 AND ts < ?2 AND {} IN ({}){}?3", kColumns, column, placeholders, kOrder);
  // The text changes with the number of values, so this statement is prepared for the call and
  // stays out of the cache. The column name goes into the text as it is and must come from code,
  // as it does in both callers.
  auto statement = sql::Statement::prepare(store.connection(), text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<sql::Param> params{from, to, clamp_limit(limit)};
  for (const auto& value : values) params.emplace_back(std::string_view(value));
  if (auto bound = statement->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  return collect(*statement);
}

}  // namespace

StoreResult<void> write_moments(MetricsStore& store, std::span<const Moment> batch) {
  return write_moments_and_meta(store, batch, {});
}

StoreResult<std::vector<StoredMoment>> moments_in_range(MetricsStore& store, std::int64_t from, std::int64_t to,
                                                        std::uint64_t limit) {
  return cached_read(store, fmt::format("{}ts >= ?1 AND ts < ?2{}?3", kColumns, kOrder), {from, to, clamp_limit(limit)});
}

StoreResult<std::vector<StoredMoment>> moments_of_kinds(MetricsStore& store, std::int64_t from, std::int64_t to,
                                                        std::span<const std::string> kinds, std::uint64_t limit) {
  // No kinds means no moments, whereas read_moments takes an empty list of levels as no filter. It
  // also avoids an empty IN list.
  if (kinds.empty()) return std::vector<StoredMoment>();
  return read_in(store, "kind", from, to, kinds, limit);
}

StoreResult<std::vector<StoredMoment>> read_moments(MetricsStore& store, std::int64_t from, std::int64_t to,
                                                    std::span<const std::string> levels, std::uint64_t limit) {
  if (levels.empty()) return moments_in_range(store, from, to, limit);
  return read_in(store, "level", from, to, levels, limit);
}

// The limit of 1 suffices because non-null entries are unique in the table. No match is an empty
// optional, not an error.
StoreResult<std::optional<StoredMoment>> moment_of_entry(MetricsStore& store, std::string_view entry) {
  auto rows = cached_read(store, fmt::format("{}entry = ?1{}?2", kColumns, kOrder), {entry, std::int64_t{1}});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// Pages by id in ascending order: passing the last id received as after_id continues behind it,
// even if rows of earlier pages have been labelled since.
StoreResult<std::vector<StoredMoment>> unlabelled(MetricsStore& store, std::string_view kind, std::int64_t after_id,
                                                  std::uint64_t limit) {
  return cached_read(store, fmt::format("{}kind = ?1 AND id > ?2 AND label IS NULL ORDER BY id LIMIT ?3", kColumns),
                     {kind, after_id, clamp_limit(limit)});
}

StoreResult<std::vector<StoredMoment>> latest_of_kind(MetricsStore& store, std::string_view kind, std::uint64_t limit) {
  return cached_read(store, fmt::format("{}kind = ?1{}?2", kColumns, kOrder), {kind, clamp_limit(limit)});
}

int parse_level(std::string_view level) {
  const std::string lower = qel_base::unicode::to_lower(level);
  for (const auto& [text, rank] : kLevels) {
    if (lower == text) return rank;
  }
  return 0;
}

// An unknown name gives nullopt, while the lowest rank gives an empty list, which read_moments
// treats as no filter and so also returns moments whose level is not in the table. For "error",
// rank 3, the result is error, critical and fatal.
std::optional<std::vector<std::string>> levels_at_least(std::string_view level) {
  const int rank = parse_level(level);
  if (rank == 0) return std::nullopt;
  std::vector<std::string> out;
  if (rank == 1) return out;
  for (const auto& [text, r] : kLevels) {
    if (r >= rank) out.emplace_back(text);
  }
  return out;
}

}  // namespace qel_metrics_store::moments
