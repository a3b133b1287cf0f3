/*
 * Cuts a period of the log into intervals, counts events, sessions, jobs and rollbacks in them,
 * and answers with the intervals, their totals and the notable moments. answer() reads the
 * arguments, has count_intervals fill one TimelineState, then drops partial intervals and trims to
 * the limit before the JSON is built. The counting takes one of three ways into that same state:
 * by the database, from a text log's codes, or over built records. run() tries the first two where
 * they apply, while run_by_records() forces the last.
 */
#include "tools/timeline.hpp"

#include "qel_base/unicode.hpp"
#include "tools/args.hpp"
#include "tools/scanned.hpp"
#include "format/detect.hpp"
#include "tools/timeline_lgd.hpp"
#include "tools/timeline_lgp.hpp"
#include "tools/timeline_notable.hpp"
#include "tools/timeline_state.hpp"

namespace qel_eventlog_server::tools::timeline {

namespace {

using format::NaiveDateTime;
using qel_base::json::Value;

// An explicit null counts as absent, and so does any name when the arguments are not an object;
// callers then use their defaults. The pointer aims into `arguments` and must not outlive it.
const Value* member(const Value& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(name);
  return found == arguments.end() || found->is_null() ? nullptr : &*found;
}

ArgResult<TimelineStep> read_step(const Value& arguments) {
  const auto* value = member(arguments, "step");
  if (value == nullptr) return TimelineStep::Hour;
  // A value that is not a string is shown in the error as its JSON text; a string that names no
  // step is quoted below as given, before trimming and lowering.
  if (!value->is_string()) return std::unexpected(step_error(qel_base::json::write_compact(*value)));
  const auto& given = value->get_ref<const std::string&>();
  const auto step = step_from_text(qel_base::unicode::to_lower(qel_base::unicode::trim(given)));
  if (!step) return std::unexpected(step_error(given));
  return *step;
}

// The fallback replaces only an absent or null member; a value of the wrong kind is an error.
ArgResult<std::uint64_t> threshold_arg(const Value& arguments, std::string_view name, std::uint64_t fallback) {
  const auto* value = member(arguments, name);
  if (value == nullptr) return fallback;
  const auto number = non_negative_integer(*value);
  if (!number) {
    return std::unexpected(
        jsonrpc::invalid_args("Аргумент `" + std::string(name) + "` ожидается как неотрицательное целое."));
  }
  return *number;
}

// Stops at the first failure, so a call with both a bad step and a bad limit is told only of the
// step.
ArgResult<TimelineArgs> read_args(const Value& arguments) {
  TimelineArgs args;
  auto from = datetime_arg(arguments, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = datetime_arg(arguments, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto step = read_step(arguments);
  if (!step) return std::unexpected(std::move(step.error()));
  auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // `args` still holds the defaults of TimelineArgs here, which is why its own members can serve
  // as the fallbacks.
  auto drop = threshold_arg(arguments, "mass_session_drop", args.mass_session_drop);
  if (!drop) return std::unexpected(std::move(drop.error()));
  if (*drop == 0) {
    return std::unexpected(jsonrpc::invalid_args(
        "Аргумент `mass_session_drop` должен быть больше нуля: с нулевым порогом заметным становится каждый "
        "интервал, даже без единого выхода из сеанса."));
  }
  // Zero is accepted for this threshold, unlike the one above.
  auto spike = threshold_arg(arguments, "error_spike_per_hour", args.error_spike_per_hour);
  if (!spike) return std::unexpected(std::move(spike.error()));
  args.from = *from;
  args.to = *to;
  args.step = *step;
  args.limit = *limit;
  args.mass_session_drop = *drop;
  args.error_spike_per_hour = *spike;
  return args;
}

Value jobs_json(const TimelineBucket& bucket) {
  const auto measured = bucket.jobs_measured;
  // Both stay null when no job was measured, which tells an unknown duration from one of zero
  // seconds and avoids a division by zero.
  Value avg = nullptr;
  Value max = nullptr;
  if (measured > 0) {
    // Adding half the divisor rounds to the nearest second: 10 seconds over 4 jobs give (10 + 2) /
    // 4 = 3, and 9 seconds give 11 / 4 = 2.
    avg = (bucket.jobs_total_seconds + measured / 2) / measured;
    max = bucket.jobs_max_seconds;
  }
  return {{"avg_seconds", std::move(avg)},     {"canceled", bucket.jobs_canceled}, {"failed", bucket.jobs_failed},
          {"finished", bucket.jobs_finished},  {"max_seconds", std::move(max)},    {"measured", measured},
          {"started", bucket.jobs_started}};
}

Value bucket_json(const NaiveDateTime& start, const TimelineBucket& bucket, TimelineStep step) {
  return {{"end", format::format_datetime_seconds(interval_end(start, step))},
          {"errors", bucket.errors},
          {"events", bucket.events},
          {"events_in_rolled_back_transactions", bucket.events_in_rolled_back_transactions},
          {"jobs", jobs_json(bucket)},
          {"session_finishes", bucket.session_finishes},
          {"session_starts", bucket.session_starts},
          {"sessions_estimate", sessions_estimate(bucket)},
          {"start", format::format_datetime_seconds(start)},
          {"transaction_rollbacks", bucket.transaction_rollbacks},
          {"warnings", bucket.warnings}};
}

Value totals_json(const Buckets& buckets) {
  // Holds sums only for the members added in the loop; a counter newly put into the totals needs
  // its line there too.
  TimelineBucket sum;
  for (const auto& [start, bucket] : buckets) {
    sum.events += bucket.events;
    sum.errors += bucket.errors;
    sum.warnings += bucket.warnings;
    sum.session_starts += bucket.session_starts;
    sum.session_finishes += bucket.session_finishes;
    sum.jobs_started += bucket.jobs_started;
    sum.jobs_failed += bucket.jobs_failed;
    sum.transaction_rollbacks += bucket.transaction_rollbacks;
  }
  return {{"errors", sum.errors},
          {"events", sum.events},
          {"jobs_failed", sum.jobs_failed},
          {"jobs_started", sum.jobs_started},
          {"session_finishes", sum.session_finishes},
          {"session_starts", sum.session_starts},
          {"transaction_rollbacks", sum.transaction_rollbacks},
          {"warnings", sum.warnings}};
}

// Runs after the intervals were dropped and trimmed, so the totals and `returned` cover the
// intervals in the answer, not everything that was counted.
Value answer_json(const TimelineArgs& args, const TimelineState& state, const ScanSummary& summary) {
  auto buckets = Value::array();
  for (const auto& [start, bucket] : state.buckets) buckets.push_back(bucket_json(start, bucket, state.step));
  return {{"buckets", std::move(buckets)},
          {"damaged_files", damaged_files_json(summary)},
          {"from", datetime_or_null(args.from)},
          {"limit", args.limit},
          {"log_start", datetime_or_null(summary.log_start)},
          {"notable", build_notable(state.buckets, state.audit_candidates, args, summary.search_complete)},
          {"returned", state.buckets.size()},
          {"scanned", scanned_json(summary)},
          {"search_complete", summary.search_complete},
          {"step", step_name(args.step)},
          {"to", datetime_or_null(args.to)},
          {"totals", totals_json(state.buckets)}};
}

// A SQLite log is counted by the database, a text log from its records'
// codes; the walk over built records counts a SQLite log with values of
// types the platform does not write, so that its answer (or its error) stays
// the walk's. Without `by_codes` every log is counted by that walk.
std::expected<ScanSummary, jsonrpc::RpcError> count_intervals(const std::string& path, const TimelineArgs& args,
                                                              const LoadOptions& options, TimelineState& state,
                                                              const qel_platform::Clock& clock, bool by_codes) {
  // A failed detection is not reported here: load_events below receives the same path, and its
  // result is what the caller gets.
  if (const auto detected = format::detect_format(path); by_codes && detected) {
    if (const auto* sqlite = std::get_if<format::EventlogFormat::Sqlite>(&detected->value)) {
      if (auto counted = count_lgd(sqlite->database, args, options, state, clock)) return std::move(*counted);
      // Starts afresh, because anything count_lgd had already added to the state would otherwise
      // be counted a second time by the walk below.
      state = TimelineState(args);
    }
  }
  const Visitor record_walk = [&](format::EventlogRecord record) {
    return count_event(state, args.from, args.to, record);
  };
  if (!by_codes) return load_events(path, options, record_walk, clock);
  const RawVisitorMaker by_code = [&](const format::EventlogDictionary& dictionary) -> RawVisitor {
    // The counting object is built once for the dictionary and lives in the visitor, while the
    // state and arguments are held by reference and must outlast the loading.
    return [&state, &args, counting = LgpCounting(dictionary)](const format::lgp::RawRecord& record) {
      return count_event(state, args.from, args.to, counting.counted(record));
    };
  };
  // `record_walk` is still needed beside `by_code`: it serves a SQLite log that count_lgd gave up
  // on.
  return load_events(path, options, record_walk, by_code, clock);
}

tool_table::ToolResult answer(const std::optional<std::string>& eventlog_path, const Value& arguments,
                              const ToolEnv& env, bool by_codes) {
  auto path = require_eventlog_path(eventlog_path);
  if (!path) return std::unexpected(std::move(path.error()));
  auto args = read_args(arguments);
  if (!args) return std::unexpected(std::move(args.error()));

  TimelineState state(*args);
  const auto options = search_load_options(args->from, args->to, env);
  auto summary = count_intervals(*path, *args, options, state, *env.clock, by_codes);
  if (!summary) return std::unexpected(std::move(summary.error()));

  // Partial intervals go first, so that they do not take places within the limit that whole
  // intervals could fill.
  drop_partial_intervals(state, *summary);
  trim_to_limit(state);
  return answer_json(*args, state, *summary);
}

}  // namespace

tool_table::ToolResult timeline(const std::optional<std::string>& eventlog_path, const Value& arguments) {
  return run(eventlog_path, arguments, process_env());
}

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const Value& arguments,
                           const ToolEnv& env) {
  return answer(eventlog_path, arguments, env, true);
}

tool_table::ToolResult run_by_records(const std::optional<std::string>& eventlog_path, const Value& arguments,
                                      const ToolEnv& env) {
  return answer(eventlog_path, arguments, env, false);
}

}  // namespace qel_eventlog_server::tools::timeline
