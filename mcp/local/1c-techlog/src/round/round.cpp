#include "round/round.hpp"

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

namespace qel_techlog_server::round {
namespace {

namespace fs = std::filesystem;
using indexer::duckdb::Connection;
using long_op::IndexStats;
using tools::index_techlog::LoadGuard;
using tools::index_techlog::whole_ms;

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
  if (!*floor) return input.files;
  std::vector<fs::path> kept;
  for (const auto& file : input.files) {
    if (format::timestamp::file_in_window(file, **floor, std::nullopt)) kept.push_back(file);
  }
  if (const auto dropped = input.files.size() - kept.size(); dropped > 0) {
    deps.index.line(fmt::format(
        "{} tech log files are older than the index floor {} (index cleared or pruned by size) and are not read",
        dropped, indexer::local_time::text(**floor)));
  }
  return kept;
}

std::expected<void, std::string> summary_sizes(Connection& connection, IndexStats& stats) {
  auto used = used_size(connection);
  if (!used) return std::unexpected(used.error());
  auto span = indexer::prune::time_span(connection);
  if (!span) return std::unexpected(span.error().message);
  stats.used_bytes = *used;
  if (*span) {
    const auto hour = indexer::local_time::floor_hour((*span)->earliest);
    stats.oldest_hour = long_op::LocalDateTime{std::chrono::floor<std::chrono::seconds>(hour.time_since_epoch())};
  }
  return {};
}

struct Appended {
  std::expected<void, JobError> result;
  bool cancelled = false;
};

Appended append_and_account(RoundState& state, const std::vector<fs::path>& files, IndexStats& stats) {
  auto outcome = append_files(state, files);
  if (!outcome) return {std::unexpected(std::move(outcome.error())), false};
  if (std::holds_alternative<AppendCancelled>(*outcome)) {
    stats.append_stop = AppendStop::cancelled;
    return {{}, true};
  }
  if (const auto* stopped = std::get_if<AppendStopped>(&*outcome)) {
    stats.append_stop = stopped->reason;
  } else {
    stats.append_stop = AppendStop::end;
  }
  return {{}, false};
}

void end_lines(const RoundState& state, const LoadGuard& guard, IndexStats& stats) {
  if (state.pacing()) {
    state.line(fmt::format("read pace: {} bytes read, cap {} bytes/s, {} pauses, {} ms paused", state.read_bytes,
                           state.pace, state.read_pauses, whole_ms(state.read_paused)));
  }
  if (guard.pauses > 0) {
    state.line(fmt::format("load guard: {} pauses, {} ms paused, round ended early: {}", guard.pauses,
                           whole_ms(guard.total_pause), guard.stopped));
  }
  stats.read_bytes = state.read_bytes;
  if (state.pacing()) stats.read_bytes_per_sec = state.pace;
  stats.read_paused_ms = whole_ms(state.read_paused);
  stats.read_pauses = state.read_pauses;
  stats.skipped_low_disk = state.skipped_low_disk;
  stats.load_paused_ms = whole_ms(guard.total_pause);
  stats.load_pauses = guard.pauses;
  stats.load_stopped = guard.stopped;
}

}  // namespace

std::expected<RoundFinished, JobError> run_round(JobHandle& job, const CancelToken& token, const RoundInput& input,
                                                 const RoundDeps& deps) {
  auto clock = deps.make_clock();
  const auto round_start = clock->now();
  auto guard = tools::index_techlog::make_load_guard(input.args.load_guard, *deps.counters,
                                                     {input.index_path, input.scan.root}, clock,
                                                     deps.index.diagnostics);
  auto opened = open_index(input, deps);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::optional<Connection> connection(std::move(*opened));
  report_unreadable_dirs(input, deps, job);

  IndexStats stats;
  stats.max_bytes = input.args.max_bytes;
  RoundState state{.deps = deps, .job = job, .token = token, .index_path = input.index_path,
                   .connection = *connection, .guard = guard};
  state.min_free_bytes = input.args.min_free_bytes;
  state.read_cap = input.args.max_read_bytes;
  state.max_bytes = input.args.max_bytes;
  state.pace = input.args.max_read_bytes_per_sec.value_or(0);
  state.pace_point = clock->now();

  const tools::index_techlog::StopContext stop_context{
      .token = &token, .round_start = round_start, .prune_budget = input.args.prune_budget};
  const indexer::prune::StageCheck stage_check = [&](std::string_view stage) {
    return tools::index_techlog::pause_or_stop(stop_context, guard, stage) == tools::index_techlog::StopCheck::go_on
               ? indexer::prune::Pause::go_on
               : indexer::prune::Pause::stop;
  };

  Appended appended;
  if (input.args.max_bytes) {
    const auto hours_before = stats.pruned_by_size_hours;
    if (auto pruned = indexer::prune::prune_by_size(deps.index, *connection, *input.args.max_bytes, stage_check, stats);
        !pruned) {
      appended.result = std::unexpected(std::move(pruned.error()));
    } else if (stats.pruned_by_size_hours > hours_before) {
      indexer::prune::raise_floor_after_prune(deps.index, *connection, stats.pruned_by_size_hours - hours_before);
    }
  }
  if (appended.result) {
    if (auto files = above_floor(*connection, input, deps); files) {
      appended = append_and_account(state, *files, stats);
      if (appended.result && !appended.cancelled) {
        // After an early stop some files are not fully indexed; their hours
        // must not be thinned, so thinning waits for a complete round.
        indexer::prune::PruneBounds bounds{
            .prune_before = input.args.prune_before,
            .thin_before = stats.append_stop == AppendStop::end ? input.args.thin_before : std::nullopt};
        auto housekept = indexer::prune::prune_and_thin(deps.index, token, *connection, bounds, stage_check, stats);
        if (!housekept) {
          appended.result = std::unexpected(std::move(housekept.error()));
        } else {
          appended.cancelled = appended.cancelled || housekept->cancelled;
        }
      }
    } else {
      appended.result = std::unexpected(std::move(files.error()));
    }
  }

  if (input.args.min_free_bytes) {
    if (auto space = indexer::damaged::check_free_space(deps.index, input.index_path, state.free_space)) {
      stats.free_bytes = space->free_bytes;
      stats.total_bytes = space->total_bytes;
    }
  }
  end_lines(state, guard, stats);
  if (auto sizes = summary_sizes(*connection, stats); !sizes) {
    deps.index.line(fmt::format("WARN index size not measured for the job summary: {}", sizes.error()));
  }
  connection.reset();
  std::error_code ec;
  if (const auto length = fs::file_size(input.index_path, ec); !ec) stats.file_bytes = length;
  job.set_stats(stats);

  std::expected<RoundFinished, JobError> result =
      appended.result ? std::expected<RoundFinished, JobError>(RoundFinished{appended.cancelled || token.is_set()})
                      : std::unexpected(std::move(appended.result.error()));
  return indexer::damaged::set_aside_if_damaged(deps.index, input.index_path, std::move(result));
}

}  // namespace qel_techlog_server::round
