// The passport's two calls of the SQL Server tool server, each under its own
// time limit, with one more error-log call in the DBMS's own time zone. No
// failure leaves this file: every one is logged and becomes a missing part.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_exec_reports/reports/passport.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports::blocks::passport {

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace call_timed = qel_exec_launcher::local_mcp_launcher::call_timed;
namespace launch_spec = qel_exec_launcher::local_mcp_launcher::launch_spec;
using qel_base::json::Value;

constexpr const char* kServer = "1c-db-mssql";
constexpr std::int64_t kErrorLogLimit = 1000;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A non-object profile, a missing key, a value that is no string and a blank string all count as
// absent.
std::optional<std::string> trimmed_member(const Value& profile, const char* key) {
  if (!profile.is_object()) return std::nullopt;
  const auto found = profile.find(key);
  if (found == profile.end() || !found->is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Every outcome is logged with the same set of fields; those that do not apply are left as empty
// strings.
void log_call(bool warn, const char* message, std::string_view tool, std::uint64_t duration_ms, std::string_view outcome,
              std::string error, std::string error_code, std::string timeout_s) {
  log::log(warn ? log::Level::Warn : log::Level::Info, "qel::reports", message,
           {{"mcp_id", kServer},
            {"tool", tool},
            {"duration_ms", duration_ms},
            {"outcome", outcome},
            {"from", ""},
            {"to", ""},
            {"bases", ""},
            {"infobase", ""},
            {"error", std::move(error)},
            {"error_code", std::move(error_code)},
            {"timeout_s", std::move(timeout_s)}});
}

// The structured answer, or nothing when the call timed out, failed or the
// server marked its answer as an error.
asio::awaitable<std::optional<Value>> db_tool_call(const TimedLauncher& timed, const Value& profile, std::string tool,
                                                   Value arguments) {
  // The tool name is copied into the call because the log lines below still need it, while the
  // arguments are moved. timed and profile are references, so the caller must keep both alive
  // until this coroutine ends.
  qel_exec_launcher::local_mcp_launcher::launcher::ToolCall call{kServer, tool, std::move(arguments), std::nullopt, profile, {}};
  auto done = co_await call_timed::call_tool_timed(timed.launcher, std::move(call), timed.timeout);
  if (auto* answer = std::get_if<call_timed::Completed>(&done.outcome)) {
    if (answer->is_error) {
      // The server's own text stays out of the log: it is no data of ours.
      log_call(true, "passport: db tool call failed", tool, done.elapsed_ms, "error", "the tool answered with an error",
               "tool_error", "");
      co_return std::nullopt;
    }
    log_call(false, "passport: db tool call finished", tool, done.elapsed_ms, "ok", "", "", "");
    co_return std::move(answer->value);
  }
  if (auto* failed = std::get_if<call_timed::Failed>(&done.outcome)) {
    log_call(true, "passport: db tool call failed", tool, done.elapsed_ms, "error", launch_spec::to_string(failed->error),
             launch_spec::launch_error_code(failed->error), "");
    co_return std::nullopt;
  }
  // Reached when the outcome is neither Completed nor Failed, and reported as a timeout. The cast
  // drops fractions, so a limit of 1.5 seconds is logged as 1.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timed.timeout).count();
  log_call(true, "passport: db tool call timed out", tool, done.elapsed_ms, "timeout", "", "timeout", std::to_string(seconds));
  co_return std::nullopt;
}

// Gives the offset only if the answer holds it as an integer that fits 32 bits; a string or a
// fractional number such as 180.0 counts as no zone.
std::optional<std::int32_t> zone_minutes(const Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto found = answer.find("utc_offset_minutes");
  if (found == answer.end() || !found->is_number_integer()) return std::nullopt;
  // Unsigned values are checked before they are narrowed: 4294967476 would otherwise turn into a
  // plausible 180.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  const auto value = found->get<std::int64_t>();
  if (!std::in_range<std::int32_t>(value)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// A missing answer passes through silently, since db_tool_call has already logged why. An answer
// that does not parse is logged here and also becomes a missing part.
template <class T>
std::optional<T> decode(const std::optional<Value>& answer, std::string_view tool) {
  if (!answer) return std::nullopt;
  auto decoded = qel_base::records::from_value<T>(*answer);
  if (!decoded) {
    log::warn("qel::reports", "passport: tool reply not parsed", {{"tool", tool}, {"error", decoded.error().text()}});
    return std::nullopt;
  }
  return std::move(*decoded);
}

}  // namespace

// Writes the time at one fixed offset, whatever the date, so no daylight-saving change is applied.
// Offsets reach up to 23 hours 59 minutes either way: 180 becomes 10800 seconds, while 1440 gives
// nothing.
std::optional<std::string> format_at_offset(std::int64_t unix_seconds, std::int32_t offset_minutes) {
  if (offset_minutes < -1439 || offset_minutes > 1439) return std::nullopt;
  const std::chrono::seconds offset(static_cast<std::int64_t>(offset_minutes) * 60);
  return qel_exec_core::format_local_time(unix_seconds, [offset](std::int64_t) { return offset; });
}

// Builds the error-log arguments with times written in the DBMS's offset if it is known, otherwise
// in this machine's zone.
Value error_log_args(std::int64_t from, std::int64_t to, std::optional<std::int32_t> offset_minutes,
                     const qel_exec_core::ZoneOffsetAt& machine_zone) {
  // The period excludes its end, but the tool gets the last second inside it: 1000 to 4600 is sent
  // as 1000 to 4599. The smallest value is left alone because subtracting from it would overflow.
  std::int64_t last = to == std::numeric_limits<std::int64_t>::min() ? to : to - 1;
  // For an empty period, such as 1000 to 1000, the step back gives 999; this raises it to 1000 so
  // that the end never precedes the start.
  last = std::max(last, from);
  const auto write = [&](std::int64_t t) {
    return offset_minutes ? format_at_offset(t, *offset_minutes) : qel_exec_core::format_local_time(t, machine_zone);
  };
  Value args = Value::object();
  args["limit"] = kErrorLogLimit;
  const auto start = write(from);
  const auto end = write(last);
  // Both bounds are sent or neither. If one cannot be written, the call carries only the limit.
  if (start && end) {
    args["from"] = *start;
    args["to"] = *end;
  }
  return args;
}

// Arguments for a second error-log call, or nothing when it would not help: the answer names no
// usable zone, the times cannot be written at its offset, or they come out the same as in the
// first call. With the machine and the DBMS at the same offset, the first answer stands.
std::optional<Value> dbms_zone_args(std::int64_t from, std::int64_t to, const Value& first_args, const Value& answer,
                                    const qel_exec_core::ZoneOffsetAt& machine_zone) {
  const auto minutes = zone_minutes(answer);
  if (!minutes) return std::nullopt;
  auto args = error_log_args(from, to, *minutes, machine_zone);
  if (!args.contains("from") || args == first_args) return std::nullopt;
  return args;
}

// Gathers the settings and the error log for the passport. A profile that is not for SQL Server or
// has no db_host gives empty facts without any tool call; otherwise either part may be missing
// while the other is kept.
asio::awaitable<PassportDbmsFacts> collect(const TimedLauncher& timed, const Value& profile, std::int64_t from, std::int64_t to) {
  const auto kind = trimmed_member(profile, "dbms_kind");
  if (!kind || qel_exec_core::db::dbms_kind_from_text(*kind) != qel_exec_core::db::DbmsKind::Mssql) {
    log::info("qel::reports", "passport: no settings tool for this dbms; passport without them",
              {{"dbms_kind", kind.value_or("<нет в профиле>")}});
    co_return PassportDbmsFacts{};
  }
  if (!trimmed_member(profile, "db_host")) {
    log::info("qel::reports", "passport: profile has no dbms address; passport without settings");
    co_return PassportDbmsFacts{};
  }

  // The DBMS's zone is not known yet, so the first call uses this machine's. The arguments are
  // kept because dbms_zone_args compares against them later.
  const Value first_args = error_log_args(from, to, std::nullopt, timed.zone);
  const auto executor = co_await asio::this_coro::executor;
  // Both calls run concurrently, and wait_for_all lets each finish whatever happens to the other.
  // The results arrive in launch order, an exception and an answer for each call, so the names on
  // the left must follow the order of the two co_spawn lines.
  auto [order, settings_failure, settings_answer, log_failure, log_answer] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, db_tool_call(timed, profile, "server_settings", Value::object()), asio::deferred),
          asio::co_spawn(executor, db_tool_call(timed, profile, "error_log", first_args), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  if (settings_failure) std::rethrow_exception(settings_failure);
  if (log_failure) std::rethrow_exception(log_failure);

  std::optional<Value> error_log = std::move(log_answer);
  if (error_log) {
    if (auto retry_args = dbms_zone_args(from, to, first_args, *error_log, timed.zone)) {
      // The offset can be dereferenced because dbms_zone_args returns arguments only when
      // zone_minutes found one. It has to be read before the next statement replaces the answer.
      log::info("qel::reports", "passport: error log period recalculated in the dbms zone",
                {{"utc_offset_minutes", *zone_minutes(*error_log)}});
      // The new answer replaces the first even if this call fails. The first covers a period
      // written in the wrong zone, so no error log is preferred to entries from other hours.
      error_log = co_await db_tool_call(timed, profile, "error_log", std::move(*retry_args));
      if (!error_log) log::warn("qel::reports", "passport: dbms-zone error log retry failed; wrong-zone counts dropped");
    } else if (!zone_minutes(*error_log)) {
      log::info("qel::reports", "passport: error log did not name its zone; period stays in this machine's zone");
    }
  }

  PassportDbmsFacts facts;
  facts.server_settings = decode<ServerSettings>(settings_answer, "server_settings");
  facts.error_log = decode<ErrorLog>(error_log, "error_log");
  co_return facts;
}

// Wraps collect as a passport source. Copies of the handler share one TimedLauncher through the
// pointer.
build::PassportSource make_handler(TimedLauncher timed) {
  auto shared = std::make_shared<const TimedLauncher>(std::move(timed));
  return [shared](const std::optional<Value>& profile, ReportPeriod period) -> asio::awaitable<PassportDbmsFacts> {
    // A missing profile becomes a JSON null, in which collect finds no dbms_kind, so it returns
    // empty facts. The temporary lives until the awaited call completes, which collect's reference
    // parameter relies on.
    co_return co_await collect(*shared, profile.value_or(Value()), period.from, period.to);
  };
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_reports::reports::blocks::passport
