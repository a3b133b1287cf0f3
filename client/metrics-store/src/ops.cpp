/*
 * Reads and writes the meta values that bound the merge of operation hours into days. Both readers
 * treat a missing or unparsable value as a default, logging a warning for the latter, and return
 * an error only when the database read fails.
 */
#include "qel_metrics_store/ops.hpp"

#include <limits>

#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"

namespace qel_metrics_store::ops {

namespace {

constexpr std::string_view kTarget = "qel_metrics_store::ops";
constexpr std::string_view kBookmark = "ops.history.bookmark";
constexpr std::string_view kWatermark = "ops_day_merge_wm";
constexpr std::string_view kMetaUpsert =
    "INSERT INTO meta (key, value) VALUES (?1, ?2)\nON CONFLICT(key) DO UPDATE SET value = excluded.value";

StoreResult<std::optional<std::string>> read(MetricsStore& store, std::string_view key) {
  return sql::cached_text(store.statements(), "SELECT value FROM meta WHERE key = ?1", {key});
}

}  // namespace

// Gives the local start of the day the bookmark lies in, so that day is not merged while catch-up
// may still add to it. Without a usable bookmark the result is the largest integer, which drops
// out when merge_days takes the minimum.
StoreResult<std::int64_t> catch_up_bookmark(MetricsStore& store, std::int32_t offset) {
  auto value = read(store, kBookmark);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::numeric_limits<std::int64_t>::max();
  if (const auto number = sql::parse_i64(**value)) return ops_merge::local_day_start(*number, offset);
  qel_observability::warn(kTarget, "qel-executor: ops catch-up bookmark is not a number, day merge is not bounded by it",
                          {{"key", kBookmark}, {"value", **value}});
  return std::numeric_limits<std::int64_t>::max();
}

// Zero stands for no day merged yet, so the merge starts from the earliest hour record it finds.
StoreResult<std::int64_t> day_merge_watermark(MetricsStore& store) {
  auto value = read(store, kWatermark);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return 0;
  if (const auto number = sql::parse_i64(**value)) return *number;
  qel_observability::warn(kTarget, "qel-executor: day merge watermark is not a number, hour records are kept",
                          {{"key", kWatermark}, {"value", **value}});
  return 0;
}

// Stores the watermark and the UTC offset it was computed with. It opens no transaction itself;
// the day merge calls it inside one, so the two values change together.
StoreResult<void> write_day_merge_marks(MetricsStore& store, std::int64_t watermark, std::int32_t offset) {
  if (auto first = sql::cached_run(store.statements(), kMetaUpsert, {kWatermark, std::to_string(watermark)}); !first) {
    return std::unexpected(std::move(first.error()));
  }
  if (auto second = sql::cached_run(store.statements(), kMetaUpsert, {"ops_day_merge_utc_offset", std::to_string(offset)});
      !second) {
    return std::unexpected(std::move(second.error()));
  }
  return {};
}

}  // namespace qel_metrics_store::ops
