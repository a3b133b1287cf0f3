/*
 * Turns a tool call into a background job. The call itself checks the arguments, scans the log
 * directory and selects the files, so errors in these are answered directly and no job is started
 * for them. The prepared input is then moved into a job body, which runs one round with its own
 * copy of the dependencies. That copy differs in its sleeper, which waits on the job's cancel
 * token.
 */
#include "tools/index_techlog.hpp"

#include "format/scan.hpp"
#include "indexer/damaged.hpp"
#include "qel_base/uuid.hpp"
#include "qel_platform/random.hpp"
#include "tools/index_techlog_common.hpp"
#include "tools/index_techlog_select.hpp"

namespace qel_techlog_server::tools::index_techlog {

using tool_table::ToolContext;
using tool_table::ToolResult;

IndexDeps system_deps() {
  return IndexDeps{
      .index =
          indexer::IndexContext{
              .open_files = indexer::duckdb::OpenFiles::create(),
              .clock = qel_platform::system_clock(),
              .random = qel_platform::system_random(),
              .sleep = indexer::thread_sleeper(),
              .diagnostics = indexer::stderr_diagnostics(),
              .utc_offset_at = format::timestamp::system_offset_at(),
          },
      .counters = qel_platform::perf::system_perf_counters(),
      .make_clock = [] { return std::shared_ptr<GuardClock>(system_guard_clock()); },
      .job_sleeper =
          [](const long_op::manager::CancelToken& token) -> indexer::Sleeper {
        // Holds a reference to the token, so the sleeper must not outlive the job run it was made
        // for.
        return [&token](std::chrono::milliseconds delay) { token.wait_for(delay); };
      },
  };
}

// Carries over what the round itself needs. The time window, newest_first and process_filter stay
// behind; select_files gets the full arguments.
round::RoundArgs round_args(const IndexArgs& args) {
  return round::RoundArgs{
      .max_bytes = args.max_bytes,
      .min_free_bytes = args.min_free_bytes,
      .max_read_bytes = args.max_read_bytes,
      .max_read_bytes_per_sec = args.max_read_bytes_per_sec,
      .prune_budget = args.prune_budget_s,
      .load_guard = args.load_guard,
      .prune_before = args.prune_before,
      .thin_before = args.thin_before,
      .heavy_allowed = args.heavy_allowed,
      .compact_requested = args.compact_requested,
  };
}

long_op::manager::JobWork job_body(round::RoundInput input, IndexDeps deps) {
  return [input = std::move(input), deps = std::move(deps)](
             long_op::manager::JobHandle& job,
             const long_op::manager::CancelToken& token) -> std::expected<void, long_op::manager::JobError> {
    // The captured dependencies are const inside this body, so the job's sleeper goes into a copy.
    // Both the cleanup and the round below then use that copy.
    auto job_deps = deps;
    job_deps.index.sleep = deps.job_sleeper(token);
    // Comes before the round, which works on the same index path.
    indexer::damaged::remove_stale_broken_copy(job_deps.index, input.index_path);
    auto finished = round::run_round(job, token, input, job_deps);
    if (!finished) return std::unexpected(std::move(finished.error()));
    return {};
  };
}

ToolResult index_techlog(const IndexDeps& deps, const ToolContext& context, const Value& arguments) {
  // The configuration and the job manager are both used through pointers below, so their absence
  // is answered first.
  if (context.config == nullptr) {
    return std::unexpected(
        jsonrpc::invalid_args("tools/call: сервер не инициализирован (нужен initialize._meta.qel_config)."));
  }
  if (!context.jobs) {
    return std::unexpected(jsonrpc::internal_error("tools/call: JobManager не сконфигурирован в сервере."));
  }
  auto args = parse_index_args(arguments, context.config->workload, deps.index.utc_offset_at);
  if (!args) return std::unexpected(std::move(args.error()));
  auto scan = format::stream::scan_techlog_dir(context.config->techlog_dir);
  if (!scan) return std::unexpected(common::check_techlog_dir(scan.error()));

  // Selection reads the scan, so it must come before the scan is moved into the round input.
  auto files = select_files(*scan, *args);
  // Read before the files are moved away; the same number goes to the job manager and into the
  // answer.
  const auto total_files = static_cast<std::uint64_t>(files.size());
  round::RoundInput input{
      .index_path = context.config->index_db_path,
      .files = std::move(files),
      .scan = std::move(*scan),
      .args = round_args(*args),
  };
  // The body owns its input and dependencies, so nothing in it refers to this call's locals. The
  // input is spent after this line.
  const auto id = context.jobs->start(total_files, job_body(std::move(input), deps));
  return Value{{"eta_s", nullptr}, {"job_id", id.to_string()}, {"total_files", total_files}, {"type", "qel_job_handle"}};
}

tool_table::ToolHandler make_handler(IndexDeps deps) {
  return [deps = std::move(deps)](const ToolContext& context, const Value& arguments) {
    return index_techlog(deps, context, arguments);
  };
}

}  // namespace qel_techlog_server::tools::index_techlog
