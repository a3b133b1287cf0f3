// Integer values of the metrics store's meta table as the histories keep
// them: signed decimal text, anything else counting as absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::ops_history {

// An optional sign, then digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text);

qel_metrics_store::StoreResult<std::optional<std::int64_t>> read_meta_i64(qel_metrics_store::MetricsStore& store,
                                                                         std::string_view key);

// Whole seconds of a duration, capped at the largest signed 64-bit value.
std::int64_t whole_seconds(std::chrono::nanoseconds duration);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
// Floor to a whole hour, also for negative times.
std::int64_t hour_floor(std::int64_t t);

}  // namespace qel_exec_history::ops_history
