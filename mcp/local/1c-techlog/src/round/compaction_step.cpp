/*
 * Decides whether the index file should be compacted and, if so, runs the copy with the connection
 * closed and reopens it for the caller. The checks run from the measured sizes through the policy
 * and the heavy work window to a last pause, and a check that says no returns success with the
 * connection still open. The caller must pass an open connection and a set max_bytes, since both
 * are dereferenced unchecked. The step fails only when the index cannot be reopened.
 */
#include <system_error>

#include <fmt/format.h>

#include "indexer/compaction.hpp"
#include "indexer/damaged.hpp"
#include "round/round_state.hpp"
#include "round/size_limit.hpp"

namespace qel_techlog_server::round {
namespace {

namespace compaction = indexer::compaction;
using indexer::duckdb::Connection;
using indexer::prune::Pause;
using indexer::prune::size_stage;
using long_op::CompactionOutcome;
using long_op::IndexStats;

// Both in bytes: the length of the file on disk and the part of it the index reports as used.
struct Sizes {
  std::uint64_t file = 0;
  std::uint64_t used = 0;
};

// None skips the step; a failed measurement is written and counted.
std::optional<Sizes> measure(const SizeLimitStep& step, Connection& connection, IndexStats& stats) {
  auto used = used_size(connection);
  if (!used) {
    step.deps.index.line(fmt::format("WARN index size not measured, compaction skipped: {}", used.error()));
    stats.compaction = CompactionOutcome::failed;
    return std::nullopt;
  }
  std::error_code ec;
  const auto file = std::filesystem::file_size(step.input.index_path, ec);
  if (ec) return std::nullopt;
  return Sizes{file, *used};
}

std::string bloated(const SizeLimitStep& step, const Sizes& sizes) {
  return fmt::format("index file {} is bloated ({} MiB file, {} MiB used)", step.input.index_path.string(),
                     sizes.file / compaction::mib, sizes.used / compaction::mib);
}

// Whether the decision lets the copy run; otherwise its outcome is counted
// and its line written.
bool decided_to_compact(const SizeLimitStep& step, const Sizes& sizes, const compaction::CompactionPolicy& policy,
                        IndexStats& stats) {
  const auto& index = step.deps.index;
  const auto& path = step.input.index_path;
  auto decision = compaction::compaction_decision(compaction::CompactionEnv{index}, path, sizes.file, sizes.used,
                                                  policy);
  if (!decision) {
    index.line(fmt::format("WARN compaction skipped: {}", decision.error()));
    stats.compaction = CompactionOutcome::failed;
    return false;
  }
  if (std::holds_alternative<compaction::Compact>(*decision)) return true;
  // Any alternative other than Compact is already the final outcome, so it is reported with 0 ms
  // because no copy ran.
  stats.compaction = compaction::compaction_value(*decision);
  if (auto line = compaction::report_compaction(path, 0, *decision, policy)) index.line(*line);
  return false;
}

}  // namespace

std::expected<void, JobError> compaction_step(const SizeLimitStep& step, std::optional<Connection>& connection,
                                              IndexStats& stats) {
  const auto& index = step.deps.index;
  const auto& args = step.input.args;
  const auto& path = step.input.index_path;
  const auto sizes = measure(step, *connection, stats);
  if (!sizes) return {};
  if (args.compact_requested) {
    index.line(fmt::format(
        "compaction of {} requested from the program window ({} MiB file, {} MiB used): the heavy work window, the "
        "gain threshold and the daily pause do not apply; the load guard, the round time, the free space and the "
        "pauses after a failure or a stop still do",
        path.string(), sizes->file / compaction::mib, sizes->used / compaction::mib));
  }
  const auto policy = compaction::round_policy(*args.max_bytes, args.min_free_bytes, args.compact_requested,
                                               step.deps.compaction_sizes);
  if (!decided_to_compact(step, *sizes, policy, stats)) return {};
  // Tested after the decision, so outside_window is recorded only when the policy would have let
  // the copy run. A request from the program window skips this test.
  if (!args.compact_requested && !args.heavy_allowed) {
    index.line(bloated(step, *sizes) + ", compaction postponed: outside the heavy work window");
    stats.compaction = CompactionOutcome::outside_window;
    return {};
  }
  // The last point where a stop costs nothing, as the connection is still open and the file
  // untouched.
  if (step.pause(size_stage) == Pause::stop) {
    index.line(bloated(step, *sizes) + ", compaction skipped: job cancelled, prune budget spent or the server busy");
    stats.compaction = CompactionOutcome::busy;
    return {};
  }

  // The copy works on the file by its path, so the connection is closed first. References taken to
  // the old Connection are invalid from here on.
  connection.reset();
  const auto started = index.clock->steady_now();
  // The copy receives the remaining budget and the same pause check, so it can be held or stopped
  // while it runs.
  const auto outcome = compaction::run_compaction(compaction::CompactionEnv{index}, path, sizes->used, policy,
                                                  step.remaining, [&] { return step.pause(size_stage); });
  stats.compaction = compaction::compaction_value(outcome);
  stats.compaction_freed_bytes = compaction::freed_bytes(outcome);
  if (auto line = compaction::report_compaction(path, indexer::prune::elapsed_ms(index, started), outcome, policy)) {
    index.line(*line);
  }
  // Reopened whatever the outcome of the copy, because the rest of the round needs the index. On
  // failure the optional stays empty and the caller must not dereference it.
  auto reopened = indexer::damaged::index_busy(index, path, step.input.policy);
  if (!reopened) return std::unexpected(std::move(reopened.error()));
  connection = std::move(*reopened);
  return {};
}

}  // namespace qel_techlog_server::round
