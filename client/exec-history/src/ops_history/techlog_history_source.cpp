/*
 * Fetches one period of event statistics from the tech log tool and turns the outcome into either
 * an answer or a SourceError. TechlogAggregateSource gets its environment, converts the period to
 * local time, calls the tool over its link and evicts that link after a timeout. The points
 * functions serve the round that uses the answer: one decodes the JSON, the other reports event
 * types without a series.
 */
#include <fmt/format.h>

#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_exec_history/ops_history/techlog_history.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::techlog_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {
constexpr std::string_view kTechlogHistorySourceTarget = "qel::techlog_history";
constexpr std::string_view kTool = "aggregate_by_event";
}  // namespace

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::expected<Json, SourceError> hour_arguments(std::int64_t from, std::int64_t to, const qel_exec_core::ZoneOffsetAt& zone) {
  const auto f = qel_exec_core::format_local_time(from, zone);
  const auto t = qel_exec_core::format_local_time(to, zone);
  // Both ends must convert, or no call is made at all; the message keeps the raw seconds, since
  // there is no local text to show.
  if (!f || !t) {
    return std::unexpected(
        SourceError{SourceError::Kind::BadAnswer, fmt::format("период {}..{} не переводится в местное время", from, to)});
  }
  return Json{{"from", *f}, {"to", *t}};
}

void TechlogAggregateSource::drop_on_timeout() {
  log::warn(kTechlogHistorySourceTarget, "techlog history: aggregate call timed out; dropping the tool process so it stops counting the same hour");
  link_->evict();
}

asio::awaitable<std::expected<Json, SourceError>> TechlogAggregateSource::aggregate(std::int64_t from, std::int64_t to) {
  auto env = co_await environment_();
  // The environment is asked for on each call, and its error is handed on unchanged, before the
  // tool is involved.
  if (!env) co_return std::unexpected(std::move(env.error()));
  auto args = hour_arguments(from, to, zone_);
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto call = co_await link_->call_tool(std::string(kTool), std::move(*args), env->extra, call_timeout_);
  const std::uint64_t ms = call.elapsed_ms;
  if (auto* answer = std::get_if<Json>(&call.outcome)) {
    log::info(kTechlogHistorySourceTarget, "aggregate_by_event call finished",
              {{"mcp_id", "1c-techlog"}, {"tool", kTool}, {"duration_ms", ms}, {"outcome", "ok"}, {"from", from}, {"to", to}});
    co_return std::move(*answer);
  }
  if (auto* failure = std::get_if<ops_history::CallFailure>(&call.outcome)) {
    // The text is copied, not moved, because the log fields below still use it. They show the
    // tool's own words even where classify_error puts fixed ones into the error.
    auto error = ops_history::classify_error(failure->code, failure->text);
    const std::initializer_list<log::Field> fields{{"mcp_id", "1c-techlog"}, {"tool", kTool},         {"duration_ms", ms},
                                                  {"outcome", "error"},     {"from", from},          {"to", to},
                                                  {"error", failure->text}, {"error_code", failure->code}};
    // Both states can last for many rounds without anything being broken, so they stay out of the
    // warnings.
    if (error.kind == SourceError::Kind::NotEnabled || error.kind == SourceError::Kind::Busy) {
      log::debug(kTechlogHistorySourceTarget, "aggregate_by_event: tech log not enabled or index busy", fields);
    } else {
      log::warn(kTechlogHistorySourceTarget, "aggregate_by_event call failed", fields);
    }
    // A timeout can also arrive as an ordinary failure carrying this flag, and it needs the same
    // eviction as the case below.
    if (failure->call_timeout) drop_on_timeout();
    co_return std::unexpected(std::move(error));
  }
  // Neither an answer nor a failure is left in the outcome, so the call ran out of time. The
  // caller sees this as Unavailable, with the limit in whole seconds.
  const auto limit_s = ops_history::whole_seconds(call_timeout_);
  log::warn(kTechlogHistorySourceTarget, "aggregate_by_event call timed out",
            {{"mcp_id", "1c-techlog"}, {"tool", kTool}, {"duration_ms", ms}, {"outcome", "timeout"}, {"from", from},
             {"to", to}, {"timeout_s", limit_s}});
  drop_on_timeout();
  co_return std::unexpected(SourceError{SourceError::Kind::Unavailable, fmt::format("переходник не ответил за {} с", limit_s)});
}

#pragma GCC diagnostic pop

namespace points {

std::expected<Aggregates, SourceError> read_aggregates(const Json& answer) {
  auto read = decode_aggregates(answer);
  // Gives decoding errors the same type as call errors, so call_hour can log them through display.
  if (!read) return std::unexpected(SourceError{SourceError::Kind::BadAnswer, read.error()});
  return std::move(*read);
}

void unknown_event(const std::vector<std::string>& types, std::int64_t count) {
  // With no unfamiliar types the round stays silent; otherwise the names are joined into one
  // warning with the summed count.
  if (types.empty()) return;
  log::warn(kTechlogHistorySourceTarget, "техжурнал: незнакомый тип события, ряд не заводится",
            {{"event_types", fmt::format("{}", fmt::join(types, ", "))}, {"event_count", count}});
}

}  // namespace points
}  // namespace qel_exec_history::techlog_history
