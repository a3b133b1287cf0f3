// A busy hour of 1C working processes as index rows: interactive calls with
// their context rows, queries, DBMS statements and lock waits; transactions
// of object writes; background jobs; service and sessionless calls. Each
// client works through its operations one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qel_techlog_server::testing {

struct OperationWorkload {
  std::uint64_t events = 100'000;  // rows of the hour and its 10-minute margin, about
  unsigned process_dirs = 4;
  unsigned infobases = 3;
  std::int64_t hour_start_us = 0;  // 2026-05-13 22:00 when left at 0
  std::uint64_t seed = 1;
};

struct WorkloadRow {
  std::int64_t datetime_us = 0;  // the row's end
  std::uint64_t duration_us = 0;
  std::string_view event_name;
  std::string_view level;
  std::string_view process_dir;
  std::string props;  // compact JSON, as the indexer writes it
};

// Rows in no particular order of time; returns how many.
std::uint64_t generate_operations(const OperationWorkload& workload,
                                  const std::function<void(const WorkloadRow&)>& sink);

}  // namespace qel_techlog_server::testing
