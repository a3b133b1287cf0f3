// What every opener of the metrics file passes: age limits, ceilings, the
// write budget and the writer role of the opening process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_metrics_store {

using Seconds = std::chrono::seconds;

inline constexpr std::int64_t kDay = 86'400;

struct Retention {
  Seconds points_raw{172'800};
  Seconds points_1m{14 * kDay};
  Seconds points_5m{90 * kDay};
  Seconds points_1h{730 * kDay};
  Seconds moments{730 * kDay};
  Seconds ops_raw{14 * kDay};
  Seconds ops_1h{90 * kDay};
  Seconds ops_1d{730 * kDay};
  Seconds query_stats_5m{172'800};
  Seconds query_stats_1h{90 * kDay};
  Seconds query_text{30 * kDay};
  // Kinds whose moments keep an age of their own instead of `moments`.
  std::vector<std::pair<std::string, Seconds>> moment_kinds{{"db_snapshot", Seconds{7 * kDay}}};
};

enum class WriterRole : std::uint8_t { Client, Service };

struct StoreConfig {
  Retention retention;
  // Replaces the machine's offset for local days.
  std::optional<std::int32_t> utc_offset_s;
  Seconds ops_hours_keep{14 * kDay};
  std::chrono::milliseconds write_budget{250};
  std::chrono::milliseconds handoff_wait{20};
  std::uint64_t size_limit_bytes = 524'288'000;
  std::uint64_t ops_raw_limit_bytes = 209'715'200;
  std::uint64_t max_moments = 50'000;
  std::uint64_t cleanup_batch_rows = 1'000;
  WriterRole role = WriterRole::Client;
};

}  // namespace qel_metrics_store
