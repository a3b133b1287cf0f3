// One index round: the new bytes of every selected log file go into the
// index portion by portion, each portion in one transaction with the file's
// new read mark, within the round's caps and the load guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "format/scan.hpp"
#include "format/timestamp.hpp"
#include "indexer/compaction.hpp"
#include "indexer/context.hpp"
#include "indexer/schema.hpp"
#include "long_op/manager.hpp"
#include "round/row_stream.hpp"
#include "qel_platform/perf_counters.hpp"
#include "tools/load_guard.hpp"

namespace qel_techlog_server::round {

using format::timestamp::LocalDateTime;
using long_op::manager::CancelToken;
using long_op::manager::JobError;
using long_op::manager::JobHandle;

struct RoundArgs {
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint64_t> min_free_bytes;
  std::optional<std::uint64_t> max_read_bytes;
  std::optional<std::uint64_t> max_read_bytes_per_sec;
  std::optional<std::chrono::seconds> prune_budget;
  std::optional<tools::index_techlog::LoadGuardConfig> load_guard;
  std::optional<LocalDateTime> prune_before;
  std::optional<LocalDateTime> thin_before;
  bool heavy_allowed = true;
  bool compact_requested = false;
};

using GuardClockMaker = std::function<std::shared_ptr<tools::index_techlog::GuardClock>()>;

// What a round takes from the server instead of from globals.
struct RoundDeps {
  indexer::IndexContext index;
  std::shared_ptr<qel_platform::perf::PerfCounters> counters;
  GuardClockMaker make_clock;
  indexer::compaction::CompactionSizes compaction_sizes{};
  // The sleep of one job's lock retries and paced copies, which ends early
  // when the job is cancelled, so a server whose input ended exits soon.
  std::function<indexer::Sleeper(const CancelToken&)> job_sleeper;
  // Rows one transaction gathers before it commits: whole row groups, and
  // many, since every commit waits until DuckDB has inserted all rows
  // given, with the round's parsing stalled meanwhile. Tests make it small
  // so that commits fall inside files.
  std::size_t commit_rows = 16 * row_group_rows;
};

struct RoundInput {
  std::filesystem::path index_path;
  std::vector<std::filesystem::path> files;  // selected and ordered
  format::stream::TechlogScan scan;
  RoundArgs args;
  indexer::schema::LockRetryPolicy policy = indexer::schema::job_lock_policy;
};

struct RoundFinished {
  bool cancelled = false;
};

// Two files are read at once, each a few portions ahead, so portions are
// small: larger ones only hold more memory, as DuckDB takes whole row
// groups anyway.
inline constexpr std::size_t portion_records = 10'000;
// Long records end a portion sooner.
inline constexpr std::size_t portion_text_bytes = 8 * 1024 * 1024;
// Row text one transaction gathers at most: long records commit sooner.
// The rows go to the file as they come, so this bounds what a crash
// loses, not memory.
inline constexpr std::size_t commit_text_bytes = 1024 * 1024 * 1024;
inline constexpr std::uint64_t size_check_bytes = 128ULL * 1024 * 1024;

std::expected<RoundFinished, JobError> run_round(JobHandle& job, const CancelToken& token, const RoundInput& input,
                                                 const RoundDeps& deps);

}  // namespace qel_techlog_server::round
