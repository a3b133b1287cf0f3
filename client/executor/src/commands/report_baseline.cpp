/*
 * Stores or removes the report baseline period of one infobase in the saved profile. The handler
 * passes the request to change, which checks the payload, takes the database lock, loads the
 * profile, finds the infobase and writes the row back. Two null bounds remove the baseline, two
 * ordered ones store it. Refusals travel as the error side of Checked and reach the caller inside
 * a normal result, not as an IPC failure.
 */
#include "commands/report_baseline.hpp"

#include <limits>

#include "commands/account_change.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_core/profile_mcp/report_baseline.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_executor/commands/payload_records.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::report_baseline {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
namespace profile_mcp = qel_exec_core::profile_mcp;
using account_change::Checked;
using account_change::Refusal;

// Stands both for a payload that does not decode and for a bound of the wrong kind; the reader's
// own error is not passed on.
const Refusal kInvalidRequest{"invalid_request", std::string(payload_records::kBaselineRefusal)};
const Refusal kBothOrNeither{"invalid_period", "нужны обе границы точки отсчёта или ни одной"};
const Refusal kWriteFailed{"write_failed", "профиль не записался — подробности в журнале программы"};

// Null, or a whole number within the signed 64-bit range.
Checked<std::optional<std::int64_t>> bound(const Value& value) {
  // Success with an empty optional: null is a valid answer meaning no bound. That is why callers
  // test the outer layer for errors and the inner one for presence.
  if (value.is_null()) return std::nullopt;
  // Floating point numbers match neither test, so a bound sent as 12.5 ends in the refusal below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::unexpected(kInvalidRequest);
}

struct Request {
  std::string infobase_id;
  // Empty means that the stored baseline is to be removed.
  std::optional<profile_mcp::BaselinePeriod> period;
};

Checked<Request> read_request(const Value& payload) {
  const auto parsed = payload_records::decode<payload_records::ReportBaselineRequest>(payload);
  if (!parsed) return std::unexpected(kInvalidRequest);
  const auto from = bound(parsed->from);
  if (!from) return std::unexpected(from.error());
  const auto to = bound(parsed->to);
  if (!to) return std::unexpected(to.error());
  Request request{std::string(qel_base::unicode::trim(parsed->infobase_id)), std::nullopt};
  // Two nulls leave the period empty and skip the range checks; a single null is refused on the
  // next line.
  if (!*to && !*from) return request;
  if (!*to || !*from) return std::unexpected(kBothOrNeither);
  // Zero is allowed as a start. The end needs no sign check of its own, as it must be greater than
  // a start that is not negative: 100 to 100 is refused, 100 to 101 passes.
  if (**from < 0) return std::unexpected(Refusal{"invalid_period", "начало точки отсчёта не может быть раньше 1970 года"});
  if (**to <= **from) return std::unexpected(Refusal{"invalid_period", "конец точки отсчёта должен быть позже начала"});
  request.period = profile_mcp::BaselinePeriod{**from, **to};
  return request;
}

// The database error goes to the log, and the caller gets the general text that points there. A
// failed load is reported this way too, not just a failed write.
Refusal write_failed(const db::ClientDbError& error) {
  log::warn(kIpcTarget, "profile.set_report_baseline: запись не удалась", {{"error", db::to_string(error)}});
  return kWriteFailed;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  // Whether a baseline was stored (false: removed).
  asio::awaitable<Checked<bool>> change(const Envelope& request) const {
    // The payload is checked before the lock is asked for, so a malformed request does not wait
    // for the database.
    const auto parsed = read_request(request.payload);
    if (!parsed) co_return std::unexpected(parsed.error());
    auto locking = db->lock();
    // Held until the coroutine ends, so loading, editing and writing happen under one lock.
    // Released in between, another holder's change to the profile could be overwritten by the
    // older copy.
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    // Two layers again: an error means the load failed, an empty row means there is no profile
    // yet.
    if (!row) co_return std::unexpected(write_failed(row.error()));
    if (!*row) co_return std::unexpected(Refusal{"no_profile", "профиль среды не настроен — записывать некуда"});
    // From here on the id returned by the profile lookup is used, not the text that was sent.
    const auto id = profile_mcp::infobase_id_of((*row)->extra, parsed->infobase_id);
    if (!id) {
      co_return std::unexpected(
          Refusal{"unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"});
    }
    // Works on a local set of the loaded fields: extra alone is edited, and the other fields are
    // written back as they were read.
    auto fields = (*row)->fields();
    profile_mcp::set_report_baseline(fields.extra, *id, parsed->period);
    const auto written = db::profile::upsert_profile(lock.connection(), *stamp.clock, fields);
    if (!written) co_return std::unexpected(write_failed(written.error()));
    log::info("qel_exec_core::profile_mcp::report_baseline", "profile report baseline written",
              {{"tenant_id", written->tenant_id},
               {"infobase_id", *id},
               {"written", parsed->period.has_value()},
               {"commit_state", std::string(profile_mcp::commit_state_of(*written))}});
    co_return parsed->period.has_value();
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    const auto outcome = co_await change(request);
    // Read from the raw payload because a refused request leaves no parsed record here. The logged
    // id is thus untrimmed, and empty when it is missing or no text.
    const Value* sent = member(request.payload, "infobase_id");
    const log::Field trace{"trace_id", request.trace_id.to_string()};
    const log::Field id{"infobase_id", sent != nullptr && sent->is_string() ? sent->get<std::string>() : std::string()};
    const log::Field duration{"duration_ms", whole_ms(stamp.clock->steady_now() - started)};
    if (outcome) {
      // A removal logs the same message; written false tells it apart.
      log::info(kIpcTarget, "profile.set_report_baseline: точка отсчёта записана", {trace, id, duration, {"written", *outcome}});
      co_return stamp.result(request, account_change::result_payload(std::nullopt));
    }
    log::warn(kIpcTarget, "profile.set_report_baseline: отказ", {trace, id, duration, {"code", outcome.error().code}});
    // The refusal is sent as the result's payload, so the window gets its code and text in an
    // ordinary reply.
    co_return stamp.result(request, account_change::result_payload(outcome.error()));
  }
};

#pragma GCC diagnostic pop

}  // namespace

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {{"qel/profile.set_report_baseline", make_handler(Body{context.db, stamp})}};
}

}  // namespace qel_executor::commands::report_baseline
