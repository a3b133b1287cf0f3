/*
 * Carries out one indexing round: it opens the index, brings it within the size limit, appends new
 * records, prunes and thins, then measures and reports. Once the index is open, success and
 * failure alike leave through finish, which closes it and hands over the statistics. The
 * connection sits in an optional because the size limit step may close and reopen it, so the round
 * state that refers to it is built only afterwards. One clock serves the round start, the load
 * guard and the read pace.
 */
#include "round/round.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "format/timestamp.hpp"
#include "indexer/damaged.hpp"
#include "indexer/local_time.hpp"
#include "indexer/prune.hpp"
#include "indexer/prune_and_thin.hpp"
#include "indexer/prune_pass.hpp"
#include "indexer/source_floor.hpp"
#include "round/round_state.hpp"
#include "round/size_limit.hpp"

namespace qel_techlog_server::round {
namespace {

namespace fs = std::filesystem;
using indexer::duckdb::Connection;
using long_op::IndexStats;
using tools::index_techlog::LoadGuard;
using tools::index_techlog::whole_ms;

// Opens at most twice. An error that does not indicate damage is returned as it is; a damaged
// index is first handled by handle_damaged_index, and the result of the second attempt is final,
// so a second damage error cannot loop.
std::expected<Connection, JobError> open_index(const RoundInput& input, const RoundDeps& deps) {
  auto open = [&] {
    return indexer::source_floor::check_source_and_floor(deps.index, input.index_path, input.scan,
                                                         input.args.prune_before, input.policy);
  };
  auto connection = open();
  if (connection || !indexer::damaged::is_damaged_index_error(connection.error().human_message)) return connection;
  if (auto moved = indexer::damaged::handle_damaged_index(deps.index, input.index_path, connection.error()); !moved) {
    return std::unexpected(moved.error());
  }
  return open();
}

// An unreadable directory does not fail the round: it is logged and noted on the job as skipped,
// and the readable files go on.
void report_unreadable_dirs(const RoundInput& input, const RoundDeps& deps, JobHandle& job) {
  for (const auto& issue : input.scan.issues) {
    const auto text = fmt::format("Не прочитан каталог техжурнала {}: {}; его события в индексе оставлены как есть",
                                  issue.path.string(), issue.message);
    deps.index.line(text);
    job.note_skipped(JobError{"QEL_E_INVALID_TECHLOG_DIR", text});
  }
}

// Files whose whole hour lies below the floor are never read again.
std::expected<std::vector<fs::path>, JobError> above_floor(Connection& connection, const RoundInput& input,
                                                           const RoundDeps& deps) {
  auto floor = indexer::source_floor::floor_hour(connection);
  if (!floor) {
    return std::unexpected(JobError{"QEL_E_INDEX_OPEN", fmt::format("Не прочиталась граница индекса {}: {}",
                                                                    input.index_path.string(), floor.error().to_string())});
  }
  // Without a floor the whole list is kept and nothing is logged.
  if (!*floor) return input.files;
  std::vector<fs::path> kept;
  for (const auto& file : input.files) {
    // The window has no upper end, so only the floor can drop a file. With 12 input files and 9
    // kept, the line below reports 3.
    if (format::timestamp::file_in_window(file, **floor, std::nullopt)) kept.push_back(file);
  }
  if (const auto dropped = input.files.size() - kept.size(); dropped > 0) {
    deps.index.line(fmt::format(
        "{} tech log files are older than the index floor {} (index cleared or pruned by size) and are not read",
        dropped, indexer::local_time::text(**floor)));
  }
  return kept;
}

// The statistics are written only after both queries succeed, so a failure leaves neither value
// set.
std::expected<void, std::string> summary_sizes(Connection& connection, IndexStats& stats) {
  auto used = used_size(connection);
  if (!used) return std::unexpected(used.error());
  auto span = indexer::prune::time_span(connection);
  if (!span) return std::unexpected(span.error().message);
  stats.used_bytes = *used;
  // An index without a time span leaves oldest_hour unset. Otherwise the earliest time is cut down
  // to its hour, so 10:47 becomes 10:00.
  if (*span) {
    const auto hour = indexer::local_time::floor_hour((*span)->earliest);
    stats.oldest_hour = long_op::LocalDateTime{std::chrono::floor<std::chrono::seconds>(hour.time_since_epoch())};
  }
  return {};
}

// The flag matters only when result holds a value; the error returns leave it false.
struct Housekept {
  std::expected<void, JobError> result;
  bool cancelled = false;
};

// Appending, then pruning by age and thinning unless appending was
// cancelled.
Housekept append_and_housekeep(RoundState& state, const std::vector<fs::path>& files, const RoundInput& input,
                               const indexer::prune::StageCheck& stage_check, IndexStats& stats) {
  auto outcome = append_files(state, files);
  if (!outcome) return {std::unexpected(std::move(outcome.error()))};
  // Cancelling is a success with the flag set, and it skips pruning and thinning altogether.
  if (std::holds_alternative<AppendCancelled>(*outcome)) {
    stats.append_stop = AppendStop::cancelled;
    return {{}, true};
  }
  auto thin_before = input.args.thin_before;
  // After an early stop some files may still hold unread records, so the thinning bound is
  // recomputed from the file where appending stopped. The pruning bound is used as given.
  if (const auto* stopped = std::get_if<AppendStopped>(&*outcome)) {
    stats.append_stop = stopped->reason;
    if (thin_before) thin_before = thin_bound_after_stop(state, files, stopped->file_index, *thin_before);
  } else {
    stats.append_stop = AppendStop::end;
  }
  const indexer::prune::PruneBounds bounds{.prune_before = input.args.prune_before, .thin_before = thin_before};
  auto housekept = indexer::prune::prune_and_thin(state.deps.index, state.token, state.connection, bounds,
                                                  stage_check, stats);
  if (!housekept) return {std::unexpected(std::move(housekept.error()))};
  return {{}, housekept->cancelled};
}

// The line is written only if the guard paused at least once, while the statistics are filled in
// either case.
void guard_line(const RoundDeps& deps, const LoadGuard& guard, IndexStats& stats) {
  if (guard.pauses > 0) {
    deps.index.line(fmt::format("load guard: {} pauses, {} ms paused, round ended early: {}", guard.pauses,
                                whole_ms(guard.total_pause), guard.stopped));
  }
  stats.load_paused_ms = whole_ms(guard.total_pause);
  stats.load_pauses = guard.pauses;
  stats.load_stopped = guard.stopped;
}

void pace_line(const RoundState& state, IndexStats& stats) {
  if (state.pacing()) {
    state.line(fmt::format("read pace: {} bytes read, cap {} bytes/s, {} pauses, {} ms paused", state.read_bytes,
                           state.pace, state.read_pauses, whole_ms(state.read_paused)));
  }
  stats.read_bytes = state.read_bytes;
  // Left unset for an unpaced round, which keeps "no cap" distinct from a cap of some value.
  if (state.pacing()) stats.read_bytes_per_sec = state.pace;
  stats.read_paused_ms = whole_ms(state.read_paused);
  stats.read_pauses = state.read_pauses;
  stats.skipped_low_disk = state.skipped_low_disk;
}

// Closes the index, hands the statistics to the job and passes the result
// through the damaged-index handling.
std::expected<RoundFinished, JobError> finish(std::optional<Connection>& connection, const RoundInput& input,
                                              const RoundDeps& deps, JobHandle& job, IndexStats& stats,
                                              std::expected<RoundFinished, JobError> result) {
  // Closed before the length is taken, so the size includes what closing writes, and before the
  // damaged-index handling, which may have to deal with the file itself.
  connection.reset();
  std::error_code ec;
  // If the length cannot be read, file_bytes stays as it was and the result is not affected.
  if (const auto length = fs::file_size(input.index_path, ec); !ec) stats.file_bytes = length;
  // Handed over before the result is examined, so a failed round delivers its statistics too.
  job.set_stats(stats);
  return indexer::damaged::set_aside_if_damaged(deps.index, input.index_path, std::move(result));
}

// What is left of the prune budget, on the guard's clock.
std::optional<std::chrono::seconds> budget_left(const tools::index_techlog::StopContext& context,
                                                const LoadGuard& guard) {
  // No budget means no limit, which differs from a budget of zero left.
  if (!context.prune_budget) return std::nullopt;
  const auto spent = guard.clock().now() - context.round_start;
  const auto left = std::chrono::duration_cast<Duration>(*context.prune_budget) - spent;
  // Clamped at zero and cut to whole seconds: a budget of 60 s with 12.4 s spent leaves 47 s, and
  // with 70 s spent leaves 0 rather than a negative time.
  return std::chrono::duration_cast<std::chrono::seconds>(std::max(left, Duration{0}));
}

}  // namespace

std::expected<RoundFinished, JobError> run_round(JobHandle& job, const CancelToken& token, const RoundInput& input,
                                                 const RoundDeps& deps) {
  auto clock = deps.make_clock();
  // Taken before the index is opened, so opening and handling damage count against the prune
  // budget.
  const auto round_start = clock->now();
  auto guard = tools::index_techlog::make_load_guard(input.args.load_guard, *deps.counters,
                                                     {input.index_path, input.scan.root}, clock,
                                                     deps.index.diagnostics);
  auto opened = open_index(input, deps);
  // The only return that bypasses finish: there is no connection to close and no statistics exist
  // yet.
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::optional<Connection> connection(std::move(*opened));
  report_unreadable_dirs(input, deps, job);

  IndexStats stats;
  stats.max_bytes = input.args.max_bytes;
  const tools::index_techlog::StopContext stop_context{
      .token = &token, .round_start = round_start, .prune_budget = input.args.prune_budget};
  // Captures the guard by reference, so pauses made in any stage add up in the one guard reported
  // at the end. Every answer other than go_on, whatever its cause, becomes a stop.
  const indexer::prune::StageCheck stage_check = [&](std::string_view stage) {
    return tools::index_techlog::pause_or_stop(stop_context, guard, stage) == tools::index_techlog::StopCheck::go_on
               ? indexer::prune::Pause::go_on
               : indexer::prune::Pause::stop;
  };

  // Runs before appending, and only when a size limit is set, which the step relies on when it
  // dereferences max_bytes.
  if (input.args.max_bytes) {
    const SizeLimitStep step{.deps = deps, .input = input, .pause = stage_check,
                             .remaining = [&] { return budget_left(stop_context, guard); }};
    // On failure the connection may already be empty, so this path goes straight to finish, which
    // only resets it. The pace is not reported, because no round state exists yet.
    if (auto limited = keep_within_limit(step, connection, stats); !limited) {
      guard_line(deps, guard, stats);
      return finish(connection, input, deps, job, stats, std::unexpected(std::move(limited.error())));
    }
  }

  // Must follow the limit step: state built earlier would refer to a Connection that compaction
  // may have destroyed.
  RoundState state{.deps = deps, .job = job, .token = token, .index_path = input.index_path,
                   .connection = *connection, .guard = guard};
  state.min_free_bytes = input.args.min_free_bytes;
  state.read_cap = input.args.max_read_bytes;
  state.max_bytes = input.args.max_bytes;
  state.pace = input.args.max_read_bytes_per_sec.value_or(0);
  // Read afresh rather than taken from round_start, so the time spent on opening and limiting does
  // not count as reading time.
  state.pace_point = clock->now();

  Housekept housekept;
  if (auto files = above_floor(*connection, input, deps); files) {
    housekept = append_and_housekeep(state, *files, input, stage_check, stats);
  } else {
    // Kept as the result instead of returned, so the measurements, the report lines and the
    // closing of the index still happen.
    housekept.result = std::unexpected(std::move(files.error()));
  }

  // Measured after pruning, and only when a free space minimum was set; if the check gives
  // nothing, both fields stay unset.
  if (input.args.min_free_bytes) {
    if (auto space = indexer::damaged::check_free_space(deps.index, input.index_path, state.free_space)) {
      stats.free_bytes = space->free_bytes;
      stats.total_bytes = space->total_bytes;
    }
  }
  pace_line(state, stats);
  guard_line(deps, guard, stats);
  // Needs the open connection, so it comes before finish. A failure here is only logged and does
  // not change the round's result.
  if (auto sizes = summary_sizes(*connection, stats); !sizes) {
    deps.index.line(fmt::format("WARN index size not measured for the job summary: {}", sizes.error()));
  }
  // A cancelled round is still a RoundFinished, with its flag true; only a real error takes the
  // other branch.
  std::expected<RoundFinished, JobError> result =
      housekept.result ? std::expected<RoundFinished, JobError>(RoundFinished{housekept.cancelled})
                       : std::unexpected(std::move(housekept.result.error()));
  return finish(connection, input, deps, job, stats, std::move(result));
}

}  // namespace qel_techlog_server::round
